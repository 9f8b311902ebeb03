#pragma once

// The product's lenient CSV reader. Rules: comma separator (or semicolon or
// tab, chosen by the caller); a field is
// quoted only when a double quote is its very first character, and inside
// the quotes a doubled quote is one quote while commas and line breaks are
// ordinary; characters after the closing quote up to the next comma are
// appended; a quote inside an unquoted field is ordinary; an unterminated
// quoted field runs to the end of the text; nothing is trimmed; an empty line
// is a record with no cells. LF, CR LF and a lone CR end a record outside
// quotes. Time is linear in the text; no field is re-scanned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters {

// The cells of one record, in order.
using CsvRecord = std::vector<std::string>;

// The cells of one record as views into the text, or into the reader's own
// buffer for cells whose quotes had to be undone.
using CsvFields = std::vector<std::string_view>;

// Reads records one at a time from text that must outlive the reader, so a
// large file never needs all its records in memory at once.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : CsvReader(text, 0) {}
  // Starts at a record boundary inside the text (0 is the start). The
  // separator is ',', ';' or '\t'; any other throws std::invalid_argument.
  CsvReader(std::string_view text, std::size_t start, char separator = ',');

  // Replaces record's cells with the next record's, reusing their storage.
  // Returns false, leaving record alone, when the text has no more records.
  bool next(CsvRecord& record);

  // The same without copying the cells: the views stay valid until the next
  // call on this reader.
  bool next(CsvFields& fields);

  // Moves past one record without producing its cells, as if the reader
  // stood inside a quoted field when in_quotes is set. False at the end.
  bool skip(bool in_quotes = false);

  // 1-based number of the record last returned; 0 before the first.
  std::size_t record_number() const { return count_; }

  // Offset in the text where the next record begins.
  std::size_t position() const { return pos_; }

 private:
  // A cell rebuilt in buffer_ because its quotes had to be undone; its view
  // is set once the record is complete, as the buffer may still grow.
  struct RebuiltCell {
    std::size_t index;
    std::size_t begin;
  };

  bool _scan_record(CsvFields& fields);
  std::size_t _field_end(std::size_t pos);
  void _add(CsvFields& fields, std::size_t& count, std::string_view cell);
  std::size_t _scan_quoted(CsvFields& fields, std::size_t& count,
                           std::size_t pos);

  std::string_view text_;
  std::size_t pos_ = 0;
  char separator_ = ',';
  // Which bytes end an unquoted field: the separator and the line breaks.
  const std::array<bool, 256>& ends_;
  // Which bytes of [window_start_, window_end_), at most 64, end an
  // unquoted field; the window starts empty and moves on with the reading.
  std::size_t window_start_ = 0;
  std::size_t window_end_ = 0;
  std::uint64_t window_bits_ = 0;
  std::size_t count_ = 0;
  CsvFields scratch_fields_;
  std::vector<RebuiltCell> rebuilt_;
  std::string buffer_;
};

// Every record of the text, in order.
std::vector<CsvRecord> read_csv_records(std::string_view text,
                                        char separator = ',');

}  // namespace tarven::adapters
