/*
 * Turns raw file bytes into UTF-8 text held in plain strings, with no state kept between calls.
 * decode_text_bytes reads the byte-order mark first, then picks the UTF-16 conversion, the Latin-1
 * fallback or the bytes as they are, and unifies line ends last. decode_utf8 is the strict route:
 * it shares the validity check but gives nothing instead of falling back.
 */
#include "util/decode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarven::util {
namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

// CR LF and lone CR become LF, in place: one pass, and none at all for the
// usual file without a CR.
void normalize_newlines_in_place(std::string& text) {
  const void* first = std::memchr(text.data(), '\r', text.size());
  if (first == nullptr) return;
  std::size_t out =
      static_cast<std::size_t>(static_cast<const char*>(first) - text.data());
  // The write position never overtakes the read position, so no unread byte is overwritten.
  // "a\r\nb\rc" starts at index 1, writes one LF for the pair and one for the lone CR, and shrinks
  // from 6 bytes to 5.
  for (std::size_t in = out; in < text.size(); ++in) {
    const char c = text[in];
    if (c == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = c;
    }
  }
  text.resize(out);
}

}  // namespace

ByteOrderMark byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with(UTF8_MARK)) return ByteOrderMark::UTF8;
  if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark::UTF16_LE;
  if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark::UTF16_BE;
  return ByteOrderMark::NONE;
}

std::string_view without_utf8_mark(std::string_view bytes) {
  if (bytes.starts_with(UTF8_MARK)) bytes.remove_prefix(UTF8_MARK.size());
  return bytes;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, the bulk of most files, are checked many bytes at once.
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      // The mask gathers the top bit of each of the 16 bytes, so zero means all are ASCII.
      // Otherwise the smaller steps below take over from the same position.
      if (_mm_movemask_epi8(block) == 0) {
        i += 16;
        continue;
      }
    }
#endif
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      // Each 0x80 tests the top bit of one byte, so the result does not depend on the machine's
      // byte order.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // A sequence is at most four bytes: decode it within a small window, so
    // that texts beyond 2 GB need no 32-bit offsets.
    const auto window = static_cast<int32_t>(std::min<std::size_t>(4, n - i));
    int32_t k = 0;
    UChar32 c;
    // Advances k past one sequence and makes c negative when it is malformed or cut off by the
    // window. A four-byte lead with only three bytes left therefore fails instead of reading past
    // the end.
    U8_NEXT(s + i, k, window, c);
    if (c < 0) return false;
    i += static_cast<std::size_t>(k);
  }
  return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // Values from 0x80 to 0xFF always take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
      // 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads the bytes at i and i + 1, so callers must check that both exist. The unsigned casts keep
  // bytes above 0x7F from being sign-extended into the upper bits.
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  const auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  constexpr char32_t REPLACEMENT = 0xFFFD;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t c = unit(i);
    // A pair needs four bytes, hence the i + 3 test. If the second unit is not a low surrogate, it
    // is not consumed and the next round reads it on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of 2 here and the loop's own step pass all four bytes.
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A lone surrogate cannot be written in UTF-8; it is marked, not lost
    // silently as a shorter text.
    put(c >= 0xD800 && c < 0xE000 ? REPLACEMENT : c);
  }
  if (i < bytes.size()) put(REPLACEMENT);  // an odd byte at the end
  return out;
}

std::optional<std::string> decode_utf8(std::string bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  if (bytes.starts_with(UTF8_MARK)) bytes.erase(0, UTF8_MARK.size());
  return bytes;
}

std::string decode_text_bytes(std::string bytes, const DecodeOptions& options) {
  const ByteOrderMark mark = byte_order_mark(bytes);
  if (options.utf16 &&
      (mark == ByteOrderMark::UTF16_LE || mark == ByteOrderMark::UTF16_BE)) {
    // The view points into bytes, which is fine because the converted string is complete before it
    // is assigned back.
    bytes = utf16_to_utf8(std::string_view(bytes).substr(2),
                          mark == ByteOrderMark::UTF16_LE);
  } else if (!is_valid_utf8(bytes)) {
    // Marked UTF-16 also lands here when options.utf16 is off, since FF and FE never occur in
    // valid UTF-8; the mark then becomes the characters U+00FF and U+00FE in file order.
    bytes = latin1_to_utf8(bytes);
  } else if (mark == ByteOrderMark::UTF8) {
    bytes.erase(0, UTF8_MARK.size());
  }
  // This has to follow decoding: in big-endian UTF-16 the bytes 0D 0A are the single character
  // U+0D0A, not a line end.
  if (options.unify_newlines) normalize_newlines_in_place(bytes);
  return bytes;
}

std::string normalize_newlines(std::string text) {
  normalize_newlines_in_place(text);
  return text;
}

}  // namespace tarven::util
