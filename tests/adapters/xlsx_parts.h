/*
 * Builds the parts of a minimal XLSX package as plain strings and packs them into a zip file
 * through libzip. A test takes the map from workbook_parts(), may change or damage single parts in
 * it, and hands it to write_zip(), which checks the zip calls but not the content. Texts are
 * inserted without escaping, so malformed markup reaches the reader as given.
 */
#pragma once

// Writes hand-made workbooks part by part, for the cases real spreadsheet
// software never produces (damaged parts, inline strings, odd numbers).

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <zip.h>

namespace tarven::testing {

// Zip members by name; every member is deflated but those named in stored.
inline void write_zip(const std::filesystem::path& path,
                      const std::map<std::string, std::string>& members,
                      const std::set<std::string>& stored = {}) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr)
    throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, content] : members) {
    // The last argument, 0, leaves the buffer with its owner: libzip reads it only in zip_close(),
    // so the strings in members must stay alive and unchanged until then. Looping by reference
    // matters, since a copy made per round would be gone by that time.
    zip_source_t* source =
        zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index =
        source == nullptr
            ? -1
            : zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    // zip_file_add() takes over the source only when it succeeds. After a failure the source must
    // still be freed here, and zip_discard() drops the archive without writing it.
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
    if (stored.count(name) != 0)
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

inline const char* const SPREADSHEET_NS =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships\"";

// The parts of a one-sheet workbook whose sheet data is sheet_data (the
// inside of <sheetData>); shared strings and styles only when given.
inline std::map<std::string, std::string> workbook_parts(
    const std::string& sheet_data, const std::string& shared_strings = "",
    const std::string& cell_formats = "") {
  const std::string rel =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::map<std::string, std::string> parts;
  parts["_rels/.rels"] =
      "<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      rel +
      "officeDocument\" Target=\"xl/workbook.xml\"/>"
      "</Relationships>";
  parts["xl/workbook.xml"] =
      std::string("<workbook ") + SPREADSHEET_NS +
      "><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
      "</sheets></workbook>";
  // rId1 is the id by which xl/workbook.xml names its sheet, so the two must match, and the
  // optional parts need ids of their own. Targets are relative to xl/.
  std::string rels =
      "<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  if (!shared_strings.empty()) {
    rels += "<Relationship Id=\"rId2\" Type=\"" + rel +
            "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts["xl/sharedStrings.xml"] =
        std::string("<sst ") + SPREADSHEET_NS + ">" + shared_strings + "</sst>";
  }
  if (!cell_formats.empty()) {
    rels += "<Relationship Id=\"rId3\" Type=\"" + rel +
            "styles\" Target=\"styles.xml\"/>";
    parts["xl/styles.xml"] = std::string("<styleSheet ") + SPREADSHEET_NS +
                             ">" + cell_formats + "</styleSheet>";
  }
  parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
  parts["xl/worksheets/sheet1.xml"] = std::string("<worksheet ") +
                                      SPREADSHEET_NS + "><sheetData>" +
                                      sheet_data + "</sheetData></worksheet>";
  return parts;
}

}  // namespace tarven::testing
