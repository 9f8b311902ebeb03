/*
 * Renders JSON by appending straight to the caller's string. Values first pass through
 * _before_value, which writes the separator unless key() has just done so, and the stack of open
 * levels supplies commas and indentation depth. Trees and strings that are not UTF-8 go to
 * nlohmann's serializer, which appends to the same string, so call order is text order. Callers
 * must pair every begin with its end and put a key before each member's value; nothing here checks
 * that.
 */
#include "util/json_writer.h"

#include <charconv>

#include "util/decode.h"
#include "util/text.h"

namespace tarven::util {

struct JsonWriter::TreeWriter {
  TreeWriter(std::string& out, bool strict)
      : serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                   strict ? Json::error_handler_t::strict
                          : Json::error_handler_t::replace) {}
  nlohmann::detail::serializer<Json> serializer;
};

JsonWriter::JsonWriter(std::string& out, bool strict, Form form)
    : out_(out),
      compact_(form == Form::COMPACT),
      ascii_(form == Form::ASCII),
      trees_(std::make_unique<TreeWriter>(out, strict)) {}

// Defined here because the unique_ptr can only delete TreeWriter where that type is complete.
JsonWriter::~JsonWriter() = default;

namespace {

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// The two-character escapes of the serializer; every other control
// character is \u00xx in lower-case hex.
char short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// \uXXXX in lower-case hex, as the serializer writes it.
void append_u_escape(std::string& out, char32_t code) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Four hex digits hold 16 bits, so a code above U+FFFF must arrive as two surrogates.
  const char escaped[] = {'\\',
                          'u',
                          HEX[(code >> 12) & 0xF],
                          HEX[(code >> 8) & 0xF],
                          HEX[(code >> 4) & 0xF],
                          HEX[code & 0xF]};
  out.append(escaped, sizeof escaped);
}

}  // namespace

void JsonWriter::_before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // The outermost value has no level around it and takes no separator.
  if (levels_.empty()) return;
  _separate();
}

void JsonWriter::_separate() {
  Level& level = levels_.back();
  if (compact_) {
    if (!level.empty) out_ += ',';
  } else {
    out_ += level.empty ? "\n" : ",\n";
    indent(out_, levels_.size());
  }
  level.empty = false;
}

void JsonWriter::_begin(char open, bool is_object) {
  _before_value();
  out_ += open;
  levels_.push_back({is_object, true});
}

void JsonWriter::_end(char close) {
  // Needs an open level. Popping it before indenting lines the bracket up with the line that
  // opened it; an empty container closes at once, as {} or [].
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && !compact_) {
    out_ += '\n';
    indent(out_, levels_.size());
  }
  out_ += close;
}

void JsonWriter::begin_object() { _begin('{', true); }
void JsonWriter::end_object() { _end('}'); }
void JsonWriter::begin_array() { _begin('[', false); }
void JsonWriter::end_array() { _end(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  _separate();
  _string(name);
  out_ += compact_ ? ":" : ": ";
  after_key_ = true;
  return *this;
}

void JsonWriter::_string(std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Rare: the serializer's own replacement (or refusal) keeps its bytes.
    trees_->serializer.dump(Json(std::string(text)), !compact_, ascii_, 2,
                            static_cast<unsigned>(levels_.size() * 2));
    return;
  }
  out_ += '"';
  // Start of the bytes not yet copied. Plain bytes are appended in one go when an escape
  // interrupts them: for a"b, the quote at 1 flushes a, run becomes 2, and b follows after the
  // loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // From DEL up, bytes are kept unless every character must be ASCII.
    const bool escaped_above = ascii_ && c >= 0x7F;
    if (c >= 0x20 && c != '"' && c != '\\' && !escaped_above) {
      ++i;
      continue;
    }
    out_.append(text.data() + run, i - run);
    if (escaped_above) {
      i += _escape_code_point(text, i);
    } else if (const char e = short_escape(c)) {
      out_ += '\\';
      out_ += e;
      ++i;
    } else {
      append_u_escape(out_, c);
      ++i;
    }
    run = i;
  }
  out_.append(text.data() + run, text.size() - run);
  out_ += '"';
}

std::size_t JsonWriter::_escape_code_point(std::string_view text,
                                           std::size_t i) {
  // The text is valid UTF-8 here, so the lead byte gives the length.
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                                           : 4;
  char32_t code = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k)
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  if (code <= 0xFFFF) {
    append_u_escape(out_, code);
  } else {
    // 0xD7C0 is 0xD800 less 0x10000 >> 10, which saves subtracting 0x10000 first: U+1F600 gives
    // d83d and de00.
    append_u_escape(out_, 0xD7C0 + (code >> 10));
    append_u_escape(out_, 0xDC00 + (code & 0x3FF));
  }
  return length;
}

void JsonWriter::value(std::string_view text) {
  _before_value();
  _string(text);
}

void JsonWriter::value(long long number) {
  _before_value();
  // A 64-bit number needs at most 20 characters with its sign, so to_chars cannot run out of room.
  // It writes no terminator, hence the end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void JsonWriter::value(bool flag) {
  _before_value();
  out_ += flag ? "true" : "false";
}

void JsonWriter::value(std::nullptr_t) {
  _before_value();
  out_ += "null";
}

void JsonWriter::value(const std::optional<std::string>& text) {
  if (text) {
    // Both branches call an overload that runs _before_value itself; running it here too would
    // write a second separator.
    value(std::string_view(*text));
  } else {
    value(nullptr);
  }
}

void JsonWriter::value(const Json& tree) {
  _before_value();
  // The current indentation is passed along so that the tree's inner lines and closing bracket fit
  // the surrounding depth.
  trees_->serializer.dump(tree, !compact_, ascii_, 2,
                          static_cast<unsigned>(levels_.size() * 2));
}

}  // namespace tarven::util
