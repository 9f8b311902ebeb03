/*
 * Converts between the texts of spreadsheet cells and their values: references, column letters,
 * integers and reals. parse_cell_ref splits off the letters and leaves them to column_number,
 * while column_letters does the reverse for to_string. parse_decimal checks the whole grammar
 * itself before strtod_l converts, and real_text writes a double back as its shortest digits that
 * read back to the same value. The parsing functions report bad input as an empty optional rather
 * than throwing. The only shared state is one C locale object, created on first use.
 */
#include "adapters/xlsx_cells.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "adapters/xlsx_reader.h"

namespace tarven::adapters::xlsx {
namespace detail {

std::optional<CellRef> parse_cell_ref(std::string_view ref) {
  std::size_t letters = 0;
  while (letters < ref.size() &&
         ((ref[letters] >= 'A' && ref[letters] <= 'Z') ||
          (ref[letters] >= 'a' && ref[letters] <= 'z'))) {
    ++letters;
  }
  // Without leading letters the view is empty and column_number refuses it, so "3" and "$B$3" are
  // no references here.
  const auto column = column_number(ref.substr(0, letters));
  if (!column) return std::nullopt;
  std::int64_t row = 0;
  for (const char c : ref.substr(letters)) {
    if (c < '0' || c > '9' || row > MAX_ROWS) return std::nullopt;
    row = row * 10 + (c - '0');
  }
  return CellRef{*column, row};
}

std::string column_letters(std::int64_t column) {
  std::string out;
  while (column > 0) {
    // Letters count from 1 with no zero digit, so one is taken off before each division. Column 28
    // becomes 27, giving B and leaving 1, which becomes 0 and gives A: "AB". Zero or a negative
    // column gives an empty text.
    --column;
    out.insert(out.begin(), static_cast<char>('A' + column % 26));
    column /= 26;
  }
  return out;
}

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' ||
                        s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_integer_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

std::string canonical_integer(std::string_view s) {
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Works on the text, so integers of any length keep all their digits: "-007" becomes "-7". A
  // text of zeros only loses its sign as well.
  const auto first = s.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(s.substr(first));
}

}  // namespace detail

namespace {

locale_t c_locale() {
  // Made once, on the first call, and kept for the life of the process.
  static const locale_t locale =
      newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

using detail::column_letters;

std::string to_string(const CellRange& range) {
  return column_letters(range.first_column) + std::to_string(range.first_row) +
         ":" + column_letters(range.last_column) +
         std::to_string(range.last_row);
}

std::optional<std::int64_t> column_number(std::string_view letters) {
  // Three letters reach at most 18278, so the sum cannot overflow before the limit is tested.
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::int64_t column = 0;
  for (char c : letters) {
    const char upper =
        (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') return std::nullopt;
    // Base 26 with digits 1 to 26: "AB" is 1 * 26 + 2 = 28.
    column = column * 26 + (upper - 'A' + 1);
  }
  if (column > MAX_COLUMNS) return std::nullopt;
  return column;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '+' || body.front() == '-'))
    body.remove_prefix(1);
  // Lowers only the text's characters, so word must be given in lower case.
  const auto is = [&](std::string_view word) {
    return body.size() == word.size() &&
           std::equal(body.begin(), body.end(), word.begin(),
                      [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == b;
                      });
  };
  if (is("inf") || is("infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (is("nan")) return std::nan("");
  std::size_t i = 0;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and a lone sign
  // fail.
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9')
      ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // strtod_l alone would skip leading blanks, accept hexadecimal and stop quietly at trailing
  // text. This check is also why no end pointer is needed below.
  if (i != body.size()) return std::nullopt;
  // strtod_l reads the C locale's decimal point whatever the process locale,
  // and gives infinity on overflow and zero on underflow.
  char small[64];
  // strtod_l needs a terminating zero, which a view does not promise. Up to 63 characters are
  // copied to the stack; longer texts go through a string.
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    return strtod_l(small, nullptr, c_locale());
  }
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double.
  const auto result = std::to_chars(buf, buf + sizeof buf, value,
                                    std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // stoi accepts the sign that to_chars always writes: "+03" is 3.
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  std::string out = negative ? "-" : "";
  // Plain notation covers exponents -4 to 15: 0.0001 is written out, while 0.00001 becomes "1e-05"
  // and 1e16 becomes "1e+16".
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    out += exp;
  } else if (exponent < 0) {
    // For 0.00012 the digits are "12" and the exponent -4, so three zeros follow the point.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
           digits;
  } else {
    // The number of digits before the point: 1234.5 has exponent 3, so "12345" is split after
    // four.
    const auto point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= point) {
      // Zeros fill up to the point and ".0" marks the value as a real: 100 has the single digit
      // "1" and becomes "100.0".
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  }
  return out;
}

}  // namespace tarven::adapters::xlsx
