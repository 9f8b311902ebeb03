/*
 * Reads the relationships part that belongs to a source part into a map from id to type and
 * target. rels_part_of derives the name of that part, and resolve_target turns each target into a
 * container path without "." or ".." segments, so callers can look it up in the zip archive
 * directly. Folder names come from parent_dir with their trailing slash, so folder and name can
 * simply be joined.
 */
#include "adapters/xlsx_relationships.h"

#include <vector>

#include "adapters/xlsx_reader.h"
#include "adapters/xlsx_xml.h"
#include "adapters/xlsx_zip.h"

namespace tarven::adapters::xlsx::detail {
namespace {

std::string parent_dir(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part.
std::string resolve_target(const std::string& base_dir, std::string target) {
  // A leading slash counts from the container root, anything else from the source part's folder.
  std::string joined =
      target.starts_with("/") ? target.substr(1) : base_dir + target;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    const std::string piece = joined.substr(start, slash - start);
    // From "xl/", the target "../docProps/app.xml" joins to "xl/../docProps/app.xml" and ends as
    // "docProps/app.xml"; a ".." above the root is ignored.
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& piece : pieces) out += (out.empty() ? "" : "/") + piece;
  return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string rels_part_of(const std::string& part) {
  const auto dir = parent_dir(part);
  return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

}  // namespace

bool type_is(const std::string& type, std::string_view suffix) {
  return type.size() >= suffix.size() &&
         std::string_view(type).substr(type.size() - suffix.size()) == suffix;
}

std::map<std::string, Relationship> read_relationships(
    const ZipArchive& zip, const std::string& source_part) {
  std::map<std::string, Relationship> out;
  const std::string rels =
      source_part.empty() ? "_rels/.rels" : rels_part_of(source_part);
  if (!zip.contains(rels)) return out;
  std::string text = zip.read(rels, MAX_SMALL_PART_BYTES);
  const auto doc = parse_document(rels, text);
  const std::string base = parent_dir(source_part);
  for (pugi::xml_node r = doc.document_element().first_child(); r;
       r = r.next_sibling()) {
    if (r.type() != pugi::node_element ||
        local_name(r.name()) != "Relationship")
      continue;
    if (std::string_view(r.attribute("TargetMode").value()) == "External")
      continue;
    // A repeated id keeps its last entry.
    out[r.attribute("Id").value()] = {
        .type = r.attribute("Type").value(),
        .target = resolve_target(base, r.attribute("Target").value())};
  }
  return out;
}

}  // namespace tarven::adapters::xlsx::detail
