// Prints everything the workbook reader and the FMEA adapter make of each
// workbook named on the command line: the items and "Not checked" notes of
// a reading with and without the requirement column, every worksheet's
// cells (read from the file and from memory, as the fuzz target reads
// them), or the message a failure carries. Two builds that print the same
// text for the same files read them alike; fmea_same.sh compares them.
//   bench_xlsx_dump FILE...

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <typeinfo>

#include "adapters/fmea.h"
#include "adapters/xlsx_reader.h"

namespace {

namespace xlsx = tarven::adapters::xlsx;
using tarven::adapters::FmeaReadOptions;

std::string number_text(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

void print_texts(std::ostream& out, const char* name,
                 const std::vector<std::string>& texts) {
  out << "  " << name << ":";
  for (const auto& text : texts) out << " [" << text << "]";
  out << "\n";
}

void print_item(std::ostream& out, const tarven::models::FMEAItem& item) {
  out << " item [" << item.id << "] [" << item.item << "] [" << item.function
      << "] [" << item.failure_mode << "] [" << item.failure_effect << "] ["
      << item.failure_cause << "] " << item.severity << " " << item.occurrence
      << " " << item.detection << " [" << item.ap << "] ["
      << item.prevention_control << "] [" << item.detection_control << "] "
      << item.safety_relevant << " [" << item.failure_mode_range << "]\n";
  print_texts(out, "linked", item.linked_components);
  print_texts(out, "requirements", item.requirement_ids);
}

template <typename Fn>
void guarded(std::ostream& out, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    out << " failed " << typeid(e).name() << ": " << e.what() << "\n";
  }
}

void dump_fmea(std::ostream& out, const std::string& path,
               const FmeaReadOptions& options) {
  guarded(out, [&] {
    const auto read = tarven::adapters::read_fmea(path, options);
    out << " " << read.items.size() << " items\n";
    for (const auto& item : read.items) print_item(out, item);
    print_texts(out, "not checked", read.not_checked);
  });
}

void dump_bounds(std::ostream& out, const xlsx::SheetBounds& bounds) {
  out << "  bounds " << bounds.last_row << " " << bounds.last_column;
  for (const auto& range : bounds.merged) out << " " << xlsx::to_string(range);
  out << "\n";
}

void dump_row(std::ostream& out, const xlsx::Row& row) {
  out << "  row " << row.number;
  for (const auto& cell : row.cells) {
    out << " " << cell.column << ":" << static_cast<int>(cell.kind) << ":"
        << cell.merged << ":" << number_text(cell.number) << ":[" << cell.text
        << "]";
  }
  out << "\n";
}

void dump_sheets(std::ostream& out, xlsx::Workbook& book) {
  const auto active = book.active_sheet();
  out << " active " << (active ? std::to_string(*active) : "none") << "\n";
  for (std::size_t i = 0; i < book.sheets().size(); ++i) {
    const auto& info = book.sheets()[i];
    out << " sheet " << i << " [" << info.name << "] [" << info.part << "] "
        << info.is_worksheet << "\n";
    if (!info.is_worksheet || info.part.empty()) continue;
    guarded(out, [&] {
      const xlsx::Sheet sheet = book.read_sheet(i);
      dump_bounds(out, sheet.bounds);
      for (const auto& row : sheet.rows) dump_row(out, row);
    });
    // Streamed without filling: the rows handed out before a failure count.
    guarded(out, [&] {
      std::size_t rows = 0;
      const auto bounds = book.read_rows(i, [&](xlsx::Row&) { ++rows; });
      out << "  streamed " << rows << " rows\n";
      dump_bounds(out, bounds);
    });
  }
}

void dump(std::ostream& out, const std::string& path) {
  out << "== " << path << "\n";
  out << "fmea\n";
  dump_fmea(out, path, {});
  out << "fmea with requirements\n";
  dump_fmea(out, path, {.requirement_ids = true});
  out << "workbook\n";
  guarded(out, [&] {
    xlsx::Workbook book(path);
    dump_sheets(out, book);
  });
  out << "workbook from memory\n";
  guarded(out, [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto book = xlsx::Workbook::from_memory(bytes.str());
    dump_sheets(out, *book);
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) dump(std::cout, argv[i]);
  return 0;
}
