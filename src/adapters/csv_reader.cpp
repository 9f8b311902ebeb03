#include "adapters/csv_reader.h"

#include <cstring>
#include <utility>

namespace tarven::adapters {
namespace {

bool ends_field(char c) { return c == ',' || c == '\n' || c == '\r'; }

}  // namespace

// pos is just after the opening quote. Copies the runs between quotes in
// whole pieces, so a huge quoted field costs one pass and amortised appends.
std::size_t CsvReader::_read_quoted(std::string& cell, std::size_t pos) const {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    const void* hit = std::memchr(data + pos, '"', size - pos);
    if (hit == nullptr) {
      // Never closed: the field runs to the end of the text.
      cell.append(data + pos, size - pos);
      return size;
    }
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    cell.append(data + pos, quote - pos);
    pos = quote + 1;
    if (pos < size && data[pos] == '"') {
      cell.push_back('"');
      ++pos;
      continue;
    }
    // Closed: whatever follows up to the next separator joins the field.
    return _read_unquoted(cell, pos);
  }
}

std::size_t CsvReader::_read_unquoted(std::string& cell,
                                      std::size_t pos) const {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t end = pos;
  while (end < size && !ends_field(data[end])) ++end;
  cell.append(data + pos, end - pos);
  return end;
}

bool CsvReader::next(CsvRecord& record) {
  const std::size_t size = text_.size();
  if (pos_ >= size) return false;
  ++count_;
  std::size_t cells = 0;
  std::size_t pos = pos_;
  const char first = text_[pos];
  if (first != '\n' && first != '\r') {
    for (;;) {
      if (cells == record.size()) record.emplace_back();
      std::string& cell = record[cells++];
      cell.clear();
      if (pos < size && text_[pos] == '"')
        pos = _read_quoted(cell, pos + 1);
      else
        pos = _read_unquoted(cell, pos);
      if (pos < size && text_[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
  }
  // pos is at the end of the text or at the record's line break.
  if (pos < size && text_[pos] == '\r') {
    ++pos;
    if (pos < size && text_[pos] == '\n') ++pos;
  } else if (pos < size && text_[pos] == '\n') {
    ++pos;
  }
  record.resize(cells);
  pos_ = pos;
  return true;
}

std::vector<CsvRecord> read_csv_records(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvReader reader(text);
  CsvRecord record;
  while (reader.next(record)) records.push_back(std::move(record));
  return records;
}

}  // namespace tarven::adapters
