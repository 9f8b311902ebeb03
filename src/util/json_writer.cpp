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
      trees_(std::make_unique<TreeWriter>(out, strict)) {}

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

}  // namespace

void JsonWriter::_before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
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
    trees_->serializer.dump(Json(std::string(text)), !compact_, false, 2,
                            static_cast<unsigned>(levels_.size() * 2));
    return;
  }
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + run, i - run);
    run = i + 1;
    if (const char e = short_escape(c)) {
      out_ += '\\';
      out_ += e;
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
      out_.append(escaped, sizeof escaped);
    }
  }
  out_.append(text.data() + run, text.size() - run);
  out_ += '"';
}

void JsonWriter::value(std::string_view text) {
  _before_value();
  _string(text);
}

void JsonWriter::value(long long number) {
  _before_value();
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
    value(std::string_view(*text));
  } else {
    value(nullptr);
  }
}

void JsonWriter::value(const Json& tree) {
  _before_value();
  trees_->serializer.dump(tree, !compact_, false, 2,
                          static_cast<unsigned>(levels_.size() * 2));
}

}  // namespace tarven::util
