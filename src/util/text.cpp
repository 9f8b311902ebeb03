/*
 * Handles UTF-8 text through ICU, either stepping over code points in place or converting to
 * UTF-16 for full case mapping and folding. Trimming, case changes and control escaping first scan
 * the bytes for the ordinary case and then skip decoding. ICU's stepping macros yield a negative
 * code point for an ill-formed sequence, and the loops rely on that: trimming stops there, while
 * splitting keeps the bytes as part of a piece. The functions share no state, so calls need no
 * order.
 */
#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarven::util {
namespace {

// ICU replaces ill-formed bytes with U+FFFD here, so text that passes through this conversion does
// not get such bytes back, and two different bad bytes compare equal in iequals.
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  // U8_APPEND sets error for a value that is no valid code point, and then nothing is appended.
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// Python's idea of printable: everything but control, format, surrogate,
// private-use, unassigned, and separators other than the ASCII space.
bool is_printable(UChar32 c) {
  // The ASCII space is itself a space separator, so it must be let through before the switch
  // rejects that category.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point),
                             UCHAR_WHITE_SPACE);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string_view trim_view(std::string_view text) {
  // Most cells have nothing to trim: no decoding for them.
  const auto is_ascii_space = [](unsigned char c) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  if (text.empty()) return text;
  const auto front = static_cast<unsigned char>(text.front());
  const auto back = static_cast<unsigned char>(text.back());
  // The shortcut holds only when both end bytes are ASCII. A byte of 0x80 or more may belong to a
  // multi-byte space such as U+3000 and has to be decoded first.
  if (front < 0x80 && back < 0x80 && !is_ascii_space(front) &&
      !is_ascii_space(back))
    return text;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = n;
  // Stopping at begin keeps the length from going negative: for text that is all white space begin
  // already equals n, this loop does not run, and the result is empty.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin),
                     static_cast<std::size_t>(end - begin));
}

std::string to_upper(std::string_view text) {
  bool ascii = true;
  // One byte of 0x80 or more sends the whole text to ICU, since a mapping there can change the
  // length, as "ß" to "SS" does.
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = from_utf8(text);
  // The root locale keeps the result independent of the machine's settings; under a Turkish locale
  // "i" would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = from_utf8(text);
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

bool iequals(std::string_view a, std::string_view b) {
  // Both sides are folded but not normalised, so a precomposed "é" and an "e" followed by a
  // combining accent remain different.
  return from_utf8(a).caseCompare(from_utf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::size_t char_length(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  std::size_t count = 0;
  // U8_NEXT moves i forward by at least one byte even on bad input, so the loop ends.
  for (int32_t i = 0; i < n; ++count) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
  }
  return count;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // The cut falls between decoded sequences, so no character is split: "ßa" with a limit of 1
  // keeps two bytes. A limit beyond the length keeps the whole text.
  for (std::size_t count = 0; i < n && count < max_chars; ++count) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
  }
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

std::vector<std::string> split_on_class(std::string_view text,
                                        std::string_view set_pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(from_utf8(set_pattern), status);
  // A pattern that ICU cannot parse leaves the text unsplit, as a single piece.
  if (U_FAILURE(status)) return {std::string(text)};
  std::vector<std::string> pieces;
  std::string current;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && set.contains(c)) {
      // A separator directly after another finds current empty and adds nothing, so "a,;b" split
      // on comma and semicolon gives "a" and "b".
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // gathered.
      current.clear();
    } else {
      current.append(text.substr(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(i - start)));
    }
  }
  // The last piece has no separator after it to push it out.
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string escape_controls(std::string_view text) {
  // Nearly every text has nothing to escape: a report of tens of thousands
  // of findings then copies each text whole instead of byte by byte.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // 0xc2 is the lead byte of the C1 controls but also of characters such as "£" (C2 A3); those
    // take the slow loop and come out unchanged.
    return byte < 0x20 || byte == 0x7f || byte == 0xc2;
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The marker lies above any byte value. Zero would not do, because NUL is itself a control to
    // escape.
    unsigned code = 0x100;  // none
    if (byte < 0x20 || byte == 0x7f) {
      code = byte;
    } else if (byte == 0xc2 && i + 1 < text.size()) {
      // C1 controls are U+0080 to U+009F, two bytes in UTF-8: C2 80 to C2 9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        // The second byte equals the code point, so C2 85 becomes \x85; stepping i past it keeps
        // it from being written again.
        code = next;
        ++i;
      }
    }
    if (code == 0x100) {
      out.push_back(text[i]);
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", code);
    out += buf;
  }
  return out;
}

std::string quote_repr(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Text holding both kinds of quote gets single quotes, and the single quotes inside are then
  // escaped below.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", s[start]);
      out += buf;
      continue;
    }
    // Only the surrounding quote is escaped; the other kind stands as it is.
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (!is_printable(c)) {
      char buf[16];
      if (c < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      else if (c < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back(quote);
  return out;
}

std::string list_notation(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    // Quoting each item keeps a comma inside a cell distinct from the one between cells. An empty
    // list gives "[]".
    out += quote_repr(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace tarven::util
