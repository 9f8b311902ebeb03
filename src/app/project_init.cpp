/*
 * Scans a project folder and settles on one BOM, one FMEA workbook and one netlist input. Reading
 * and choosing are separate: the look_at functions gather candidates in a shared Found, and once
 * the files are read the choose functions rank them and fill the ProjectScan. Files that lose the
 * ranking survive in the reason text, and an input that is not found becomes a note instead of an
 * error. The netlist is picked by file names and extensions, with content read just to drop
 * foreign XML files and to find sub-sheets. The ranking leans on the sorted order of
 * list_project_files to break ties.
 */
#include "app/project_init.h"

#include <algorithm>
#include <fstream>

#include "adapters/bom.h"
#include "adapters/bom_header.h"
#include "adapters/bom_workbook.h"
#include "adapters/fmea.h"
#include "adapters/xlsx_reader.h"
#include "util/file.h"
#include "util/text.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

// Reaches files up to three folders down: a/b/c/x.csv is listed, a/b/c/d/x.csv is not.
constexpr int MAX_DEPTH = 4;
// Counts visited entries, folders and unwanted files included, so it bounds the walk and not the
// length of the list.
constexpr std::size_t MAX_ENTRIES = 5000;
// Enough rows below a header to tell a rating column from a text column.
constexpr std::size_t ROWS_READ = LAYOUT_SEARCH_ROWS + 200;

// Lower case and with the dot: "BOM.XLSX" gives ".xlsx", so values compared with it need both.
std::string extension_of(const std::string& path) {
  return util::to_lower(fs::path(path).extension().string());
}

// Keeps the case, so "Pump.kicad_pro" does not count as named like a folder "pump".
std::string stem_of(const std::string& path) {
  return fs::path(path).stem().string();
}

// Looks at the file name without its folders. The word must be given in lower case, since only the
// name is lowered: "bom" is found in "Pump_BOM_v2.csv".
bool name_says(const std::string& path, std::string_view word) {
  return util::to_lower(fs::path(path).filename().string()).find(word) !=
         std::string::npos;
}

// The leading dot covers .git and .tarven alike. The comparison is case-sensitive, so a folder
// named "Build" is still walked.
bool skipped_folder(const std::string& name) {
  return name.starts_with(".") || name == "node_modules" || name == "build" ||
         name.ends_with("-backups");
}

// Files of the given extensions; the one named like the folder first, then
// the shallowest, then by name.
std::vector<std::string> ranked(const std::vector<std::string>& files,
                                std::initializer_list<std::string_view> extensions,
                                const std::string& folder_name) {
  std::vector<std::string> out;
  for (const auto& file : files)
    if (std::find(extensions.begin(), extensions.end(), extension_of(file)) !=
        extensions.end())
      out.push_back(file);
  // Counts '/' characters, which holds on Windows too because the listed paths are in generic
  // form.
  const auto depth = [](const std::string& p) {
    return std::count(p.begin(), p.end(), '/');
  };
  // Must stay a stable sort: the order by name is not compared here but comes from the sorted
  // input.
  std::stable_sort(out.begin(), out.end(),
                   [&](const std::string& a, const std::string& b) {
                     // The name outranks the depth: for a folder "pump", sub/pump.kicad_pro comes
                     // before main.kicad_pro.
                     const bool a_named = stem_of(a) == folder_name;
                     const bool b_named = stem_of(b) == folder_name;
                     if (a_named != b_named) return a_named;
                     return depth(a) < depth(b);
                   });
  return out;
}

// Joins the list without the entry at index taken: a, b, c with taken 1 gives "a, c".
std::string others(const std::vector<std::string>& files, std::size_t taken) {
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (i != taken) list += (list.empty() ? "" : ", ") + files[i];
  return list;
}

// Rows 1 to ROWS_READ of a sheet as texts; a row the file leaves out is
// empty.
std::vector<std::vector<std::string>> top_rows(adapters::xlsx::Workbook& book,
                                               std::size_t sheet) {
  std::vector<std::vector<std::string>> rows;
  book.read_rows(sheet, [&](adapters::xlsx::Row& row) {
    const auto number = static_cast<std::size_t>(row.number);
    // Rows without cells are dropped here, which also protects the call to back() below. The
    // result ends at the last row that has cells, so it can be shorter than ROWS_READ.
    if (number > ROWS_READ || row.cells.empty()) return;
    // Row numbers may jump. With cells in rows 1 and 4 only, rows 2 and 3 become empty lists, so
    // index r still means sheet row r + 1.
    if (rows.size() < number) rows.resize(number);
    auto& texts = rows[number - 1];
    // The last cell sets the width, which relies on cells coming in ascending column order. Cells
    // in columns 1 and 4 give four texts, the middle two empty.
    texts.resize(static_cast<std::size_t>(row.cells.back().column));
    for (auto& cell : row.cells)
      texts[static_cast<std::size_t>(cell.column - 1)] = std::move(cell.text);
  });
  return rows;
}

// What a workbook offers as FMEA; look_at_workbook adds at most one for a workbook.
struct FmeaCandidate {
  std::string path;
  // Zero-based index into the workbook's sheets, not the number of a tab.
  std::size_t sheet = 0;
  std::string sheet_name;
  // When false, choose_fmea has to put the sheet name into the scan.
  bool active = true;
  FmeaLayout layout;
  bool header_found_alone = true;  // the reader's own search finds it
};

struct BomCandidate {
  std::string path;
  std::string form;  // "CSV" or "workbook"
  // Stays empty for a CSV file and for the active sheet of a workbook.
  std::string sheet;
  std::size_t components = 0;
  // Reported in the reason text but without influence on the ranking.
  std::size_t mismatches = 0;
};

struct Found {
  std::vector<FmeaCandidate> fmea;
  std::vector<BomCandidate> bom;
};

// Classifies a workbook by its first sheet that qualifies and adds at most one candidate. On a
// given sheet the FMEA layout is tried before the BOM header, so a sheet that fits both counts as
// FMEA.
void look_at_workbook(const fs::path& root, const std::string& path,
                      Found& found) {
  std::string bytes = util::read_file(root / path);
  std::unique_ptr<adapters::xlsx::Workbook> book;
  try {
    book = adapters::xlsx::Workbook::from_memory(bytes);
  } catch (const adapters::xlsx::XlsxError&) {
    return;  // not a workbook after all; nothing to configure from it
  }
  const auto active = book->active_sheet();
  // The active sheet goes first, then the other worksheets in workbook order: with sheets 0 to 3
  // and sheet 2 active, the order is 2, 0, 1, 3.
  std::vector<std::size_t> order;
  if (active) order.push_back(*active);
  for (std::size_t i = 0; i < book->sheets().size(); ++i)
    if (book->sheets()[i].is_worksheet && (!active || i != *active))
      order.push_back(i);
  for (const std::size_t sheet : order) {
    std::vector<std::vector<std::string>> rows;
    try {
      rows = top_rows(*book, sheet);
    } catch (const adapters::xlsx::XlsxError&) {
      continue;  // a damaged sheet: the others may still serve
    }
    const std::string& name = book->sheets()[sheet].name;
    if (auto layout = find_fmea_layout(rows)) {
      // Runs the reader's own header search on the same rows. Where its answer differs from the
      // layout's row, choose_fmea must record the row number, or the reader would start from a
      // different header.
      const auto alone = adapters::_find_header_row(rows);
      found.fmea.push_back(
          {.path = path,
           .sheet = sheet,
           .sheet_name = name,
           .active = active && sheet == *active,
           .layout = std::move(*layout),
           .header_found_alone = alone == layout->header_index});
      return;
    }
    // A sheet may have fewer rows than the search covers, so the limit is cut to what was read.
    const std::size_t top = std::min(rows.size(), adapters::HEADER_SEARCH_ROWS);
    for (std::size_t r = 0; r < top; ++r) {
      if (!adapters::has_reference_column(rows[r])) continue;
      const bool is_active = active && sheet == *active;
      try {
        // Parses the workbook from the same bytes to count components. The sheet is named just
        // when it is not the active one, and the candidate repeats this so that scan.bom_sheet
        // stays empty in the plain case.
        const auto read = adapters::parse_bom_workbook(
            bytes, {.sheet = is_active ? std::string() : name});
        found.bom.push_back({.path = path,
                             .form = "workbook",
                             .sheet = is_active ? std::string() : name,
                             .components = read.components.size(),
                             .mismatches = read.quantity_mismatch_count});
      } catch (const adapters::BomParseError&) {
      }
      // The first row with a reference column settles the workbook. If the parse was refused, no
      // candidate is added and the later sheets are not tried.
      return;
    }
  }
}

// Pick-and-place files have a designator column too; their coordinates
// tell them apart.
bool is_placement(const models::Component& first) {
  // Judged by the first component of the file. Headers are compared whole after lowering, so "Mid
  // X" marks a placement file and "Mid X (mm)" does not.
  for (const auto& [key, value] : first.extra_fields) {
    const std::string header = util::to_lower(key);
    for (const char* word : {"mid x", "pos x", "posx", "center-x", "rotation"})
      if (header == word) return true;
  }
  return false;
}

void look_at_csv(const fs::path& root, const std::string& path, Found& found) {
  try {
    // The reader doubles as the test: a file it throws on is no BOM. The emptiness check has to
    // come before front(), which is undefined on an empty list.
    const auto read = adapters::read_bom(root / path);
    if (read.components.empty() || is_placement(read.components.front()))
      return;
    found.bom.push_back({.path = path,
                         .form = "CSV",
                         .components = read.components.size(),
                         .mismatches = read.quantity_mismatch_count});
  } catch (const std::exception&) {
    // Other CSV files (pick-and-place, notes) are simply not the BOM.
  }
}

// A file named like word first, then the better by the tie-breaker; the
// order found stays among equals.
template <typename Candidate, typename Better>
void rank_by_name(std::vector<Candidate>& all, std::string_view word,
                  Better better) {
  // The tie-breaker must be a strict comparison that gives false for equals, as the sort requires.
  std::stable_sort(all.begin(), all.end(),
                   [&](const Candidate& a, const Candidate& b) {
                     const bool a_named = name_says(a.path, word);
                     if (a_named != name_says(b.path, word)) return a_named;
                     return better(a, b);
                   });
}

// "; {label}: b.csv, c.csv" for the candidates after the first; "" alone.
template <typename Candidate>
std::string not_taken(const std::vector<Candidate>& all,
                      const std::string& label) {
  if (all.size() < 2) return "";
  std::vector<std::string> paths;
  for (const auto& candidate : all) paths.push_back(candidate.path);
  // Index 0 is the chosen candidate, so the list must be ranked before this is called.
  return "; " + label + ": " + others(paths, 0);
}

void choose_bom(Found& found, ProjectScan& scan) {
  auto& all = found.bom;
  if (all.empty()) {
    scan.notes.push_back(
        "No BOM found: no CSV or workbook with a reference column (Reference, "
        "Designator, Refs, ...) in its first 20 rows; set inputs.bom.");
    return;
  }
  // The name beats the size: bom.csv with 10 components is taken over parts.csv with 200. The
  // count decides between files that both have "bom" in the name or both lack it.
  rank_by_name(all, "bom", [](const BomCandidate& a, const BomCandidate& b) {
    return a.components > b.components;
  });
  const BomCandidate& bom = all.front();
  std::string reason =
      bom.form + " BOM with " + std::to_string(bom.components) + " components";
  if (!bom.sheet.empty()) reason += " on sheet '" + bom.sheet + "'";
  if (bom.mismatches > 0)
    reason += "; " + std::to_string(bom.mismatches) +
              " rows whose quantity disagrees with their designators";
  reason += not_taken(all, "also read as BOMs");
  scan.bom = FoundInput{bom.path, reason};
  scan.bom_sheet = bom.sheet;
}

std::string missing_note(const std::string& field, const FmeaCandidate& fmea) {
  // The header index is zero-based; adding 1 gives the row number the user sees in the sheet.
  const std::string where = fmea.path + " (header row " +
                            std::to_string(fmea.layout.header_index + 1) + ")";
  if (field == "severity")
    return "No severity column found in " + where +
           ": the gate check refuses the workbook until "
           "inputs.fmea_columns.severity names the header of its severity "
           "column.";
  return "No " + field + " column found in " + where +
         ": it is reported as not checked until inputs.fmea_columns." + field +
         " names one.";
}

void choose_fmea(Found& found, ProjectScan& scan) {
  auto& all = found.fmea;
  if (all.empty()) {
    scan.notes.push_back(
        "No FMEA workbook found: no worksheet with a failure-mode header in "
        "its first 30 rows; set inputs.fmea.");
    return;
  }
  // Among workbooks equal by name, the one whose layout lacks the fewest fields wins.
  rank_by_name(all, "fmea", [](const FmeaCandidate& a, const FmeaCandidate& b) {
    return a.layout.missing.size() < b.layout.missing.size();
  });
  const FmeaCandidate& fmea = all.front();
  std::string reason = "FMEA worksheet '" + fmea.sheet_name +
                       "', header in row " +
                       std::to_string(fmea.layout.header_index + 1);
  reason += not_taken(all, "other FMEA workbooks");
  scan.fmea = FoundInput{fmea.path, reason};
  // The sheet and the header row are recorded just where the reader would look elsewhere by
  // itself; otherwise both stay unset.
  if (!fmea.active) scan.fmea_sheet = fmea.sheet_name;
  if (!fmea.header_found_alone)
    scan.fmea_header_row = static_cast<long long>(fmea.layout.header_index + 1);
  scan.fmea_columns = fmea.layout.columns;
  for (const auto& field : fmea.layout.missing)
    scan.notes.push_back(missing_note(field, fmea));
  // These columns were found by name but hold no ratings, so they get a note of their own apart
  // from the missing ones.
  for (const auto& [field, header] : fmea.layout.unrated)
    scan.notes.push_back(
        "The " + field + " column the aliases find in " + fmea.path + ", '" +
        header +
        "', holds no ratings: its cells are read "
        "as 1 and reported as not checked; map the rating column "
        "with inputs.fmea_columns." +
        field + " if the sheet has one.");
}

// Any XML file is no netlist: KiCad's export opens with an export element.
bool is_xml_netlist(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts the buffer to the bytes really read. A file that cannot be opened leaves an empty head
  // and so counts as no netlist.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.find("<export") != std::string::npos;
}

// Sub-sheets named by the folder's schematics, relative to the folder. Only
// read when no KiCad project names the root.
std::vector<std::string> sub_sheets_of(const fs::path& root,
                                       const std::vector<std::string>& files) {
  std::vector<std::string> sheets;
  const bool has_project =
      std::any_of(files.begin(), files.end(), [](const std::string& f) {
        return extension_of(f) == ".kicad_pro";
      });
  if (has_project) return sheets;
  for (const auto& file : files) {
    if (extension_of(file) != ".kicad_sch") continue;
    // A sheet name is relative to the schematic that names it. In power/main.kicad_sch,
    // "../io.kicad_sch" becomes io.kicad_sch, the form used in the file list; without normalising,
    // choose_netlist would not match it.
    const fs::path folder = fs::path(file).parent_path();
    for (const auto& name : sheet_files_named(util::read_file(root / file)))
      sheets.push_back((folder / name).lexically_normal().generic_string());
  }
  return sheets;
}

}  // namespace

std::vector<std::string> sheet_files_named(std::string_view schematic) {
  std::vector<std::string> names;
  // Both spellings of the property are searched, one after the other, so the names come grouped by
  // spelling and not in text order. A sheet file used twice is returned twice.
  for (const std::string_view key :
       {"(property \"Sheetfile\" \"", "(property \"Sheet file\" \""}) {
    for (std::size_t at = schematic.find(key); at != std::string_view::npos;
         at = schematic.find(key, at + 1)) {
      const std::size_t start = at + key.size();
      const std::size_t end = schematic.find('"', start);
      // Without a closing quote the text is cut off, and no later match of this key could be
      // complete either.
      if (end == std::string_view::npos) break;
      names.emplace_back(schematic.substr(start, end - start));
    }
  }
  return names;
}

std::optional<FoundInput> choose_netlist(
    const std::vector<std::string>& files, const std::string& folder_name,
    const std::vector<std::string>& sub_sheets) {
  const std::vector<std::string> projects =
      ranked(files, {".kicad_pro"}, folder_name);
  for (std::size_t i = 0; i < projects.size(); ++i) {
    // The root sheet shares folder and stem with its project: hw/pump.kicad_pro leads to
    // hw/pump.kicad_sch.
    const std::string root_sheet =
        fs::path(projects[i]).replace_extension(".kicad_sch").generic_string();
    // A project whose root sheet is not in the list is passed over for the next one; if none has
    // its sheet, the fallbacks below decide.
    if (std::find(files.begin(), files.end(), root_sheet) == files.end())
      continue;
    std::string reason = "root schematic of " + projects[i];
    if (projects.size() > 1)
      reason += "; other KiCad projects: " + others(projects, i);
    return FoundInput{root_sheet, reason};
  }
  // Listed in order of preference: the first kind with a file left wins, however many files the
  // later kinds have.
  const struct {
    std::initializer_list<std::string_view> extensions;
    const char* what;
  } fallbacks[] = {{{".kicad_pcb"}, "KiCad board: its nets are exact"},
                   {{".net"}, "KiCad netlist export"},
                   {{".xml"}, "KiCad XML netlist export"},
                   {{".kicad_sch"}, "schematic that no other sheet includes"}};
  for (const auto& fallback : fallbacks) {
    auto found = ranked(files, fallback.extensions, folder_name);
    // Removes sheets that another schematic includes, as they would give just part of the circuit.
    // If nothing is left, the next kind is tried.
    std::erase_if(found, [&](const std::string& file) {
      return std::find(sub_sheets.begin(), sub_sheets.end(), file) !=
             sub_sheets.end();
    });
    if (found.empty()) continue;
    std::string reason = fallback.what;
    if (projects.empty()) reason += " (no .kicad_pro names a root schematic)";
    if (found.size() > 1) reason += "; others: " + others(found, 0);
    return FoundInput{found.front(), reason};
  }
  return std::nullopt;
}

std::vector<std::string> list_project_files(const fs::path& root) {
  std::vector<std::string> files;
  // Errors end the walk instead of throwing: a root that cannot be opened gives an empty list.
  std::error_code ec;
  fs::recursive_directory_iterator it(
      root, fs::directory_options::skip_permission_denied, ec);
  std::size_t visited = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++visited > MAX_ENTRIES) break;
    const std::string name = it->path().filename().string();
    if (it->is_directory(ec)) {
      // The iterator would enter the folder on its next step, so descent has to be switched off
      // here, before the increment.
      if (skipped_folder(name) || it.depth() + 1 >= MAX_DEPTH)
        it.disable_recursion_pending();
      continue;
    }
    static const std::string_view wanted[] = {
        ".csv",       ".tsv",       ".xlsx", ".xlsm", ".kicad_pro",
        ".kicad_sch", ".kicad_pcb", ".net",  ".xml"};
    const std::string extension =
        util::to_lower(it->path().extension().string());
    if (std::find(std::begin(wanted), std::end(wanted), extension) ==
        std::end(wanted))
      continue;
    // Relative and '/' separated on each platform; the depth count and the path comparisons in
    // choose_netlist depend on this form.
    files.push_back(it->path().lexically_relative(root).generic_string());
  }
  // Directory order is unspecified, so without this sort the choice between equal candidates could
  // change from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

ProjectScan scan_project(const fs::path& root,
                         const std::function<void(const std::string&)>& progress) {
  ProjectScan scan;
  // Resolves a root such as "." to the real folder, so that the scan gets a usable name.
  const fs::path absolute = fs::weakly_canonical(fs::absolute(root));
  scan.name = absolute.filename().string();
  // A file system root such as "/" has no file name.
  if (scan.name.empty()) scan.name = "unnamed_project";
  const std::vector<std::string> files = list_project_files(root);
  Found found;
  for (const std::string& file : files) {
    const std::string extension = extension_of(file);
    const bool workbook = extension == ".xlsx" || extension == ".xlsm";
    if (!workbook && extension != ".csv" && extension != ".tsv") continue;
    // Called before the file is opened, and just for spreadsheets and CSV or TSV files; schematics
    // and XML files are read later without a call.
    if (progress) progress(file);
    if (workbook)
      look_at_workbook(root, file, found);
    else
      look_at_csv(root, file, found);
  }
  choose_bom(found, scan);
  choose_fmea(found, scan);
  std::vector<std::string> netlist_files = files;
  // Foreign XML files are dropped before the choice, since choose_netlist sees names alone and
  // would take them for netlist exports.
  std::erase_if(netlist_files, [&](const std::string& file) {
    return extension_of(file) == ".xml" && !is_xml_netlist(root / file);
  });
  scan.netlist =
      choose_netlist(netlist_files, scan.name, sub_sheets_of(root, files));
  if (!scan.netlist)
    scan.notes.push_back(
        "No KiCad project, board or netlist found: connections will not be "
        "checked until inputs.netlist names one.");
  return scan;
}

}  // namespace tarven::app
