#pragma once

// The shared-string table of a workbook and the string items it shares with
// inline-string cells.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace tarven::adapters::xlsx::detail {

class ZipArchive;

// The texts of the shared-string table in item order, all in one buffer: a
// table of a hundred thousand strings costs a few allocations, not one for
// each string.
class SharedStrings {
 public:
  std::size_t size() const { return ends_.size(); }
  // REQUIRES: index < size(). Valid while the table lives and grows no more.
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }

  // Adds the text of one string item (see string_item_text).
  void add_item(pugi::xml_node item);
  // Adds the items of a later stretch of the table.
  void append(const SharedStrings& later);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// Decodes the _xHHHH_ escapes that spreadsheet files use for characters XML
// cannot carry (control characters); _x005F_ escapes the underscore itself.
std::string decode_escapes(std::string text);

// The text of a shared-string item or an inline string: the plain text, or
// the rich-text runs joined. Phonetic guides (rPh) are not part of the text.
std::string string_item_text(pugi::xml_node item);

// The table in item order; empty when part is empty or absent. Throws
// XlsxError for a damaged part or one beyond MAX_SHARED_STRINGS_BYTES.
SharedStrings read_shared_strings(const ZipArchive& zip,
                                  const std::string& part);

}  // namespace tarven::adapters::xlsx::detail
