#pragma once

// The relationships that tie the parts of a workbook together, and the part
// names they resolve to.

#include <map>
#include <string>
#include <string_view>

namespace tarven::adapters::xlsx::detail {

class ZipArchive;

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

// Whether a relationship type ends with this suffix ("/worksheet"): the
// prefix differs between the transitional and the strict schemas.
bool type_is(const std::string& type, std::string_view suffix);

// The internal relationships of source_part by id (of the package itself
// when source_part is empty); none when it has no relationships part.
// External targets are left out.
std::map<std::string, Relationship> read_relationships(
    const ZipArchive& zip, const std::string& source_part);

}  // namespace tarven::adapters::xlsx::detail
