// Workbook bytes, read from memory the way the FMEA adapter reads a file:
// the container, the workbook, its relationships, styles, shared strings and
// the active sheet, then the FMEA rows. Damage must end in XlsxError or
// FmeaParseError, and the size limits must hold whatever a header declares.

#include <cstdint>

#include "adapters/fmea.h"
#include "adapters/xlsx_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tarven;
  fuzz::scratch_dir();  // silences the log
  try {
    auto book = adapters::xlsx::Workbook::from_memory(
        std::string(fuzz::as_text(data, size)));
    const auto active = book->active_sheet();
    if (!active) return 0;
    const adapters::xlsx::Sheet sheet = book->read_sheet(*active);
    for (const auto& row : sheet.rows) {
      if (row.number < 1 || row.number > sheet.bounds.last_row)
        __builtin_trap();
      for (const auto& cell : row.cells) {
        if (cell.column < 1 || cell.column > sheet.bounds.last_column)
          __builtin_trap();
      }
    }
    adapters::_parse_worksheet(sheet, {.requirement_ids = (size & 1) != 0});
  } catch (const Error&) {
  }
  return 0;
}
