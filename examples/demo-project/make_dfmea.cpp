// Writes the demo project's DFMEA workbook from its tab-separated source,
// laid out as a review team keeps it: a title block above the header row,
// ratings as numbers, and a second sheet with the rating scales.
//
//   c++ -std=c++20 -O2 make_dfmea.cpp -o make_dfmea $(pkg-config --cflags --libs xlsxwriter)
//   ./make_dfmea dfmea_source.tsv dfmea.xlsx [REVISION [BOARD SHORT DFMEA_ID]]
//
// REVISION (default B) goes into the title block; later revisions of the
// board (examples/demo-project-rev-c) are written by the same program. BOARD,
// SHORT and DFMEA_ID name another board (examples/kicad-project); their
// defaults are the sensor node's.

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    cells.push_back(line.substr(
        start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

bool is_rating_column(const std::string& header) {
  return header == "Severity" || header == "Occurrence" || header == "Detection";
}

void write_scales(lxw_workbook* book, lxw_format* bold) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Rating scales");
  const char* rows[][4] = {
      {"Rating", "Severity", "Occurrence", "Detection"},
      {"10", "Safety hazard without warning", "Very high: new technology",
       "No detection possible"},
      {"9", "Safety hazard or loss of regulatory compliance", "High",
       "Not likely to detect"},
      {"7-8", "Loss of primary function", "Moderate-high",
       "Low: test after release"},
      {"4-6", "Degraded primary or secondary function", "Moderate",
       "Moderate: test in DVT"},
      {"2-3", "Annoyance, cosmetic", "Low: proven design",
       "High: automated EOL test"},
      {"1", "No discernible effect", "Extremely low: prevented",
       "Almost certain: prevented by design"},
  };
  for (lxw_row_t r = 0; r < 7; ++r) {
    for (lxw_col_t c = 0; c < 4; ++c) {
      worksheet_write_string(sheet, r, c, rows[r][c], r == 0 ? bold : nullptr);
    }
  }
  worksheet_set_column(sheet, 0, 0, 8, nullptr);
  worksheet_set_column(sheet, 1, 3, 40, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4 && argc != 7) {
    std::cerr << "usage: make_dfmea SOURCE.tsv OUTPUT.xlsx [REVISION [BOARD "
                 "SHORT DFMEA_ID]]\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string line;
  std::getline(source, line);
  const auto header = split_tabs(line);

  lxw_workbook* book = workbook_new(argv[2]);
  // A fixed creation time keeps the file byte for byte the same on every
  // run, so that regenerating it does not change the input fingerprint.
  lxw_doc_properties properties = {};
  const std::string revision = argc >= 4 ? argv[3] : "B";
  const std::string board =
      argc == 7 ? argv[4] : "Environmental sensor node SN-3";
  const std::string short_name = argc == 7 ? argv[5] : "SN-3";
  const std::string dfmea_id = argc == 7 ? argv[6] : "SN3-DFMEA-002";
  std::string title_text = "DFMEA " + short_name + " rev " + revision;
  char company[] = "Example Electronics Ltd.";
  properties.title = title_text.data();
  properties.company = company;
  properties.created = 1764460800;  // 2025-11-30
  workbook_set_properties(book, &properties);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "DFMEA");
  lxw_format* title = workbook_add_format(book);
  format_set_bold(title);
  format_set_font_size(title, 14);
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* head = workbook_add_format(book);
  format_set_bold(head);
  format_set_text_wrap(head);
  format_set_bg_color(head, 0xDDE8F5);
  format_set_border(head, LXW_BORDER_THIN);
  lxw_format* cell = workbook_add_format(book);
  format_set_text_wrap(cell);
  format_set_align(cell, LXW_ALIGN_VERTICAL_TOP);
  format_set_border(cell, LXW_BORDER_HAIR);
  lxw_format* rating = workbook_add_format(book);
  format_set_align(rating, LXW_ALIGN_CENTER);
  format_set_align(rating, LXW_ALIGN_VERTICAL_TOP);
  format_set_border(rating, LXW_BORDER_HAIR);

  const std::string title_line = "DFMEA — " + board + ", revision " + revision;
  worksheet_write_string(sheet, 0, 0, title_line.c_str(), title);
  worksheet_write_string(sheet, 1, 0, "Team: hardware, quality, test", nullptr);
  const std::string id_line =
      "DFMEA ID: " + dfmea_id + "   Owner: hardware lead";
  worksheet_write_string(sheet, 2, 0, id_line.c_str(), nullptr);

  const lxw_row_t header_row = 4;
  for (lxw_col_t c = 0; c < header.size(); ++c) {
    worksheet_write_string(sheet, header_row, c, header[c].c_str(), head);
  }
  lxw_row_t r = header_row + 1;
  while (std::getline(source, line)) {
    if (line.empty()) continue;
    const auto cells = split_tabs(line);
    for (lxw_col_t c = 0; c < cells.size() && c < header.size(); ++c) {
      if (cells[c].empty()) continue;
      if (is_rating_column(header[c])) {
        worksheet_write_number(sheet, r, c, std::atof(cells[c].c_str()), rating);
      } else {
        worksheet_write_string(sheet, r, c, cells[c].c_str(), cell);
      }
    }
    ++r;
  }
  worksheet_set_column(sheet, 0, 0, 9, nullptr);
  worksheet_set_column(sheet, 1, 3, 30, nullptr);
  worksheet_set_column(sheet, 4, 4, 8, nullptr);
  worksheet_set_column(sheet, 5, 7, 28, nullptr);
  worksheet_set_column(sheet, 8, 8, 8, nullptr);
  worksheet_set_column(sheet, 9, 9, 28, nullptr);
  worksheet_set_column(sheet, 10, 11, 8, nullptr);
  worksheet_set_column(sheet, 12, 12, 14, nullptr);
  if (header.size() > 13) worksheet_set_column(sheet, 13, 13, 14, nullptr);
  worksheet_freeze_panes(sheet, header_row + 1, 2);
  worksheet_activate(sheet);

  write_scales(book, bold);
  if (workbook_close(book) != LXW_NO_ERROR) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
