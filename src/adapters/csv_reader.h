#pragma once

// The product's lenient CSV reader. Rules: comma separator; a field is
// quoted only when a double quote is its very first character, and inside
// the quotes a doubled quote is one quote while commas and line breaks are
// ordinary; characters after the closing quote up to the next comma are
// appended; a quote inside an unquoted field is ordinary; an unterminated
// quoted field runs to the end of the text; nothing is trimmed; an empty line
// is a record with no cells. LF, CR LF and a lone CR end a record outside
// quotes. Time is linear in the text; no field is re-scanned.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::adapters {

// The cells of one record, in order.
using CsvRecord = std::vector<std::string>;

// Reads records one at a time from text that must outlive the reader, so a
// large file never needs all its records in memory at once.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Replaces record's cells with the next record's, reusing their storage.
  // Returns false, leaving record alone, when the text has no more records.
  bool next(CsvRecord& record);

  // 1-based number of the record last returned; 0 before the first.
  std::size_t record_number() const { return count_; }

 private:
  std::size_t _read_quoted(std::string& cell, std::size_t pos) const;
  std::size_t _read_unquoted(std::string& cell, std::size_t pos) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
};

// Every record of the text, in order.
std::vector<CsvRecord> read_csv_records(std::string_view text);

}  // namespace tarven::adapters
