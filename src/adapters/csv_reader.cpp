#include "adapters/csv_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarven::adapters {
namespace {

using FieldEnds = std::array<bool, 256>;

constexpr FieldEnds make_field_ends(char separator) {
  FieldEnds ends{};
  ends[static_cast<unsigned char>(separator)] = true;
  ends[static_cast<unsigned char>('\n')] = true;
  ends[static_cast<unsigned char>('\r')] = true;
  return ends;
}
constexpr FieldEnds COMMA_ENDS = make_field_ends(',');
constexpr FieldEnds SEMICOLON_ENDS = make_field_ends(';');
constexpr FieldEnds TAB_ENDS = make_field_ends('\t');

const FieldEnds& field_ends(char separator) {
  switch (separator) {
    case ',':
      return COMMA_ENDS;
    case ';':
      return SEMICOLON_ENDS;
    case '\t':
      return TAB_ENDS;
    default:
      throw std::invalid_argument("CSV separator must be ',', ';' or tab");
  }
}

// Bit i set where text[from + i] ends an unquoted field, for the 64 bytes
// from from on (fewer at the end of the text): sixteen bytes at a time
// where SSE2 is there (every x86-64), byte by byte at the tail.
std::uint64_t field_end_bits(std::string_view text, std::size_t from,
                             char separator, const FieldEnds& ends) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  if (from + 64 <= text.size()) {
    const __m128i sep = _mm_set1_epi8(separator);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (int block = 0; block < 4; ++block) {
      const __m128i bytes = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(data + from + 16 * block));
      const __m128i hits = _mm_or_si128(
          _mm_cmpeq_epi8(bytes, sep),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
      bits |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(hits)))
              << (16 * block);
    }
    return bits;
  }
#endif
  const std::size_t count = std::min<std::size_t>(64, text.size() - from);
  for (std::size_t i = 0; i < count; ++i)
    if (ends[data[from + i]]) bits |= std::uint64_t{1} << i;
  return bits;
}

}  // namespace

CsvReader::CsvReader(std::string_view text, std::size_t start, char separator)
    : text_(text),
      pos_(start),
      separator_(separator),
      ends_(field_ends(separator)) {}

// The fields of a record are found in one pass over 64-byte windows, each
// classified once: a field's end is the next set bit, so short fields of
// varying length cost no mispredicted loop exit each.
[[gnu::always_inline]] inline std::size_t CsvReader::_field_end(std::size_t pos) {
  const std::size_t size = text_.size();
  for (;;) {
    if (pos >= window_start_ && pos < window_end_) {
      const std::uint64_t bits = window_bits_ >> (pos - window_start_);
      if (bits != 0)
        return pos + static_cast<std::size_t>(__builtin_ctzll(bits));
      pos = window_end_;
    }
    if (pos >= size) return size;
    window_start_ = pos;
    window_end_ = std::min(pos + 64, size);
    window_bits_ = field_end_bits(text_, pos, separator_, ends_);
  }
}

[[gnu::always_inline]] inline void CsvReader::_add(CsvFields& fields,
                                                   std::size_t& count,
                                                   std::string_view cell) {
  if (count == fields.size())
    fields.push_back(cell);
  else
    fields[count] = cell;
  ++count;
}

// pos is just after the opening quote. A cell without doubled quotes and
// without text after its closing quote stays a view into the text; others
// are rebuilt in the buffer, in whole runs between quotes, so a huge quoted
// field costs one pass and amortised appends.
std::size_t CsvReader::_scan_quoted(CsvFields& fields, std::size_t& count,
                                    std::size_t pos) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t start = pos;
  bool rebuilt = false;
  for (;;) {
    const void* hit = std::memchr(data + pos, '"', size - pos);
    std::size_t end = size;  // where the cell's text ends in text_
    if (hit != nullptr) {
      const auto quote =
          static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      const bool doubled = quote + 1 < size && data[quote + 1] == '"';
      if (doubled || rebuilt ||
          (quote + 1 < size &&
           !ends_[static_cast<unsigned char>(data[quote + 1])])) {
        if (!rebuilt) {
          rebuilt = true;
          rebuilt_.push_back({count, buffer_.size()});
        }
        buffer_.append(data + pos, quote - pos);
        if (doubled) {
          buffer_.push_back('"');
          pos = quote + 2;
          continue;
        }
        // Closed: whatever follows up to the next separator joins the cell.
        const std::size_t tail = _field_end(quote + 1);
        buffer_.append(data + quote + 1, tail - quote - 1);
        _add(fields, count, {});
        return tail;
      }
      _add(fields, count, text_.substr(start, quote - start));
      return quote + 1;
    }
    // Never closed: the cell runs to the end of the text.
    if (rebuilt) {
      buffer_.append(data + pos, end - pos);
      _add(fields, count, {});
    } else {
      _add(fields, count, text_.substr(start, end - start));
    }
    return size;
  }
}

bool CsvReader::_scan_record(CsvFields& fields) {
  const std::size_t size = text_.size();
  if (pos_ >= size) return false;
  ++count_;
  rebuilt_.clear();
  buffer_.clear();
  std::size_t count = 0;
  std::size_t pos = pos_;
  if (text_[pos] != '\n' && text_[pos] != '\r') {
    for (;;) {
      if (pos < size && text_[pos] == '"') {
        pos = _scan_quoted(fields, count, pos + 1);
      } else {
        const std::size_t end = _field_end(pos);
        _add(fields, count, text_.substr(pos, end - pos));
        pos = end;
      }
      if (pos < size && text_[pos] == separator_) {
        ++pos;
        continue;
      }
      break;
    }
  }
  fields.resize(count);
  // Each rebuilt cell ends where the next one begins.
  for (std::size_t i = 0; i < rebuilt_.size(); ++i) {
    const std::size_t end =
        i + 1 < rebuilt_.size() ? rebuilt_[i + 1].begin : buffer_.size();
    fields[rebuilt_[i].index] = std::string_view(buffer_).substr(
        rebuilt_[i].begin, end - rebuilt_[i].begin);
  }
  // pos is at the end of the text or at the record's line break.
  if (pos < size && text_[pos] == '\r') {
    ++pos;
    if (pos < size && text_[pos] == '\n') ++pos;
  } else if (pos < size && text_[pos] == '\n') {
    ++pos;
  }
  pos_ = pos;
  return true;
}

bool CsvReader::skip(bool in_quotes) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t pos = pos_;
  if (pos >= size) return false;
  ++count_;
  if (in_quotes || (data[pos] != '\n' && data[pos] != '\r')) {
    for (;;) {
      if (in_quotes || (pos < size && data[pos] == '"')) {
        if (!in_quotes) ++pos;
        in_quotes = false;
        for (;;) {
          const void* hit = std::memchr(data + pos, '"', size - pos);
          if (hit == nullptr) {
            pos = size;
            break;
          }
          pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
          if (pos + 1 < size && data[pos + 1] == '"') {
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
      }
      pos = _field_end(pos);
      if (pos < size && data[pos] == separator_) {
        ++pos;
        continue;
      }
      break;
    }
  }
  if (pos < size && data[pos] == '\r') {
    ++pos;
    if (pos < size && data[pos] == '\n') ++pos;
  } else if (pos < size && data[pos] == '\n') {
    ++pos;
  }
  pos_ = pos;
  return true;
}

bool CsvReader::next(CsvFields& fields) { return _scan_record(fields); }

bool CsvReader::next(CsvRecord& record) {
  if (!_scan_record(scratch_fields_)) return false;
  record.resize(scratch_fields_.size());
  for (std::size_t i = 0; i < scratch_fields_.size(); ++i)
    record[i] = scratch_fields_[i];
  return true;
}

std::vector<CsvRecord> read_csv_records(std::string_view text, char separator) {
  std::vector<CsvRecord> records;
  CsvReader reader(text, 0, separator);
  CsvRecord record;
  while (reader.next(record)) records.push_back(std::move(record));
  return records;
}

}  // namespace tarven::adapters
