/*
 * Turns the findings of a project scan into a YAML configuration and puts it in the project's root
 * folder. render_config builds the whole text in memory and touches no disk, while write_config
 * stores whatever text it is given without checking it. Names, paths, sheets and column headers
 * from the scan are written as quoted scalars, and the reasons and notes beside them as comments.
 */
#include "app/init_config.h"

#include <system_error>

#include "util/atomic_file.h"
#include "util/text.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

// YAML double-quoted scalar: any text reads back as itself.
std::string yaml_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be escaped as a control character. Byte 0x1B becomes \x1b, its high and low half
        // each picking one digit.
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char* const digits = "0123456789abcdef";
          out += "\\x";
          out += digits[(c >> 4) & 0xF];
          out += digits[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A comment of one or more lines; line breaks in the text stay in the
// comment.
std::string comment(const std::string& indent, const std::string& text) {
  std::string out;
  // Each line gets its own marker, since an unmarked second line would be read as YAML.
  for (const std::string& line : util::split_on_class(text, "[\\n]"))
    out += indent + "# " + line + "\n";
  return out;
}

void render_input(std::string& out, const char* key,
                  const std::optional<FoundInput>& input,
                  const char* placeholder) {
  // A missing input leaves its key as a commented example, so the loader sees no value for it.
  if (!input) {
    out += "  # " + std::string(key) + ": " + placeholder + "   (not found)\n";
    return;
  }
  out += comment("  ", input->reason);
  out += "  " + std::string(key) + ": " + yaml_quoted(input->path) + "\n";
}

}  // namespace

std::string render_config(const ProjectScan& scan) {
  std::string out =
      "# Written by tarven init. Paths are relative to this folder; see the\n"
      "# README for every key.\n"
      "version: \"0.3\"\n"
      "project:\n"
      "  name: " +
      yaml_quoted(scan.name) +
      "\n"
      "inputs:\n";
  render_input(out, "bom", scan.bom, "bom.csv");
  if (!scan.bom_sheet.empty())
    out += "  bom_sheet: " + yaml_quoted(scan.bom_sheet) + "\n";
  render_input(out, "fmea", scan.fmea, "dfmea.xlsx");
  if (!scan.fmea_sheet.empty())
    out += "  fmea_sheet: " + yaml_quoted(scan.fmea_sheet) + "\n";
  // Written without quotes so that it reads back as a number.
  if (scan.fmea_header_row) {
    out += "  # The header is below the rows searched by default.\n";
    out += "  fmea_header_row: " + std::to_string(*scan.fmea_header_row) + "\n";
  }
  // The key is left out when there are no columns, because a bare "fmea_columns:" would read as
  // null.
  if (!scan.fmea_columns.empty()) {
    out += "  fmea_columns:\n";
    for (const auto& column : scan.fmea_columns) {
      out += comment("    ", column.field + ": " + column.reason);
      out += "    " + column.field + ": " + yaml_quoted(column.header) + "\n";
    }
  }
  render_input(out, "netlist", scan.netlist, "board.kicad_sch");
  if (!scan.notes.empty()) {
    out += "\n# Still to settle:\n";
    for (const auto& note : scan.notes) out += comment("", "- " + note);
  }
  return out;
}

std::optional<fs::path> write_config(const fs::path& root,
                                     const std::string& text, bool force) {
  const fs::path target = root / ".tarven.yml";
  std::error_code ec;
  std::optional<fs::path> backup;
  // symlink_status looks at the link itself, so even a link to nowhere counts as an existing file
  // and needs force.
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (!force)
      throw InitError(target.string() +
                      " already exists; tarven init --force replaces it and "
                      "keeps the old file as .tarven.yml.bak");
    fs::path candidate = root / ".tarven.yml.bak";
    // Takes the first free name, .bak, then .bak.2, then .bak.3, so earlier backups are kept.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
      candidate = root / (".tarven.yml.bak." + std::to_string(n));
    // Must come before the write: if the copy throws, the old configuration is still in place.
    fs::copy_file(target, candidate);
    backup = candidate;
  }
  // Readable like any file the user writes. The link a project may have
  // put in its place is replaced, never followed.
  try {
    util::atomic_write_file(target, text, 0644, {.temp_prefix = ".tarven.yml."});
  } catch (const fs::filesystem_error& e) {
    // Thrown again with the configuration's path, so the message names the file the user knows;
    // the error code is kept.
    throw fs::filesystem_error("cannot write", target, e.code());
  }
  return backup;
}

}  // namespace tarven::app
