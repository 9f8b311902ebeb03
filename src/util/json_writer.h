#pragma once

// Writes JSON text member by member straight into a string, in the document
// form of render_document (2-space indentation, ": " after keys, non-ASCII
// kept), the compact form of render_compact or the pure ASCII form of
// render_ascii, so a large document never exists as a tree first. For the
// same value the bytes equal the renderer's.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tarven::util {

class JsonWriter {
 public:
  // COMPACT is render_compact's form instead: no white space at all. ASCII
  // is render_ascii's: the document form with every character outside ASCII
  // (and DEL) written as \uXXXX, astral ones as a surrogate pair.
  enum class Form { DOCUMENT, COMPACT, ASCII };

  // Text that is not UTF-8 is replaced by U+FFFD, as render_document does;
  // strict instead throws Json::type_error before writing the string.
  explicit JsonWriter(std::string& out, bool strict = false,
                      Form form = Form::DOCUMENT);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next value is this member's.
  JsonWriter& key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(long long number);
  void value(int number) { value(static_cast<long long>(number)); }
  void value(bool flag);
  void value(std::nullptr_t);
  // Null when absent.
  void value(const std::optional<std::string>& text);
  // A value that already is a tree, at the current depth.
  void value(const Json& tree);

 private:
  void _before_value();
  // The separator and, in the document form, the line break and indentation
  // before the next member or element.
  void _separate();
  void _begin(char open, bool is_object);
  void _end(char close);
  void _string(std::string_view text);
  // Escapes the UTF-8 sequence starting at text[i]; returns its length.
  std::size_t _escape_code_point(std::string_view text, std::size_t i);

  struct Level {
    bool is_object;
    bool empty;
  };
  std::string& out_;
  bool compact_ = false;
  bool ascii_ = false;
  std::vector<Level> levels_;
  bool after_key_ = false;
  // nlohmann's serializer writes embedded trees and text that is not UTF-8,
  // so those keep exactly its bytes.
  struct TreeWriter;
  std::unique_ptr<TreeWriter> trees_;
};

}  // namespace tarven::util
