#pragma once

// The shared-string table of a workbook and the string items it shares with
// inline-string cells.

#include <string>
#include <vector>

#include <pugixml.hpp>

namespace tarven::adapters::xlsx::detail {

class ZipArchive;

// Decodes the _xHHHH_ escapes that spreadsheet files use for characters XML
// cannot carry (control characters); _x005F_ escapes the underscore itself.
std::string decode_escapes(std::string text);

// The text of a shared-string item or an inline string: the plain text, or
// the rich-text runs joined. Phonetic guides (rPh) are not part of the text.
std::string string_item_text(pugi::xml_node item);

// The table in item order; empty when part is empty or absent. Throws
// XlsxError for a damaged part or one beyond MAX_SHARED_STRINGS_BYTES.
std::vector<std::string> read_shared_strings(const ZipArchive& zip,
                                             const std::string& part);

}  // namespace tarven::adapters::xlsx::detail
