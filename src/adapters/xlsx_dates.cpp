/*
 * Turns date and time cells into text along two paths that share one pair of formatters.
 * serial_text splits a day number into whole days and rounded milliseconds and maps the days to a
 * calendar date; iso_text consumes its view from the front with read_digits and eat, checks the
 * fields and works out the microseconds since midnight. Both end in date_time_text, or in
 * time_text when there is no date. Input outside the accepted range or form gives nothing instead
 * of an exception.
 */
#include "adapters/xlsx_dates.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "util/time.h"

namespace tarven::adapters::xlsx::detail {
namespace {

std::string time_text(std::int64_t micros_of_day) {
  const std::int64_t seconds = micros_of_day / 1000000;
  const std::int64_t fraction = micros_of_day % 1000000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  std::string out = buf;
  // The fraction gets three digits when it is whole milliseconds and six otherwise: 500000 gives
  // ".500", 1500 gives ".001500", and 0 adds nothing.
  if (fraction != 0) {
    if (fraction % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld",
                    static_cast<long long>(fraction / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%06lld",
                    static_cast<long long>(fraction));
    }
    out += buf;
  }
  return out;
}

std::string date_time_text(std::int64_t unix_days, std::int64_t micros_of_day) {
  const util::CivilDate c = util::civil_from_days(unix_days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
  std::string out = buf;
  if (micros_of_day != 0) out += " " + time_text(micros_of_day);
  return out;
}

constexpr double MAX_SERIAL = 2958466.0;  // 10000-01-01

// Takes exactly count digits off the front of s; on failure neither s nor value has changed.
bool read_digits(std::string_view& s, std::size_t count, unsigned* value) {
  if (s.size() < count) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  *value = v;
  s.remove_prefix(count);
  return true;
}

bool eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<std::string> serial_text(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial >= MAX_SERIAL)
    return std::nullopt;
  auto whole = static_cast<std::int64_t>(std::floor(serial));
  auto millis = std::llround((serial - static_cast<double>(whole)) * 86400000.0);
  // Rounding can reach a full day: 1.9999999999 leaves 86400000 ms after day 1, which must carry
  // to day 2 at midnight or the time would print as 24:00:00.
  if (millis >= 86400000) {
    ++whole;
    millis = 0;
  }
  const std::int64_t micros = millis * 1000;
  if (date1904)
    return date_time_text(util::days_from_civil(1904, 1, 1) + whole, micros);
  if (whole == 0) return time_text(micros);
  // The 1900 system counts a 29 February 1900 that never was: serial 60.
  std::int64_t days;
  // Serial 1 is 1900-01-01 and 59 is 1900-02-28; 60 shares that date, and from 61, 1900-03-01, the
  // base lies one day earlier to skip the extra serial.
  if (whole < 60) {
    days = util::days_from_civil(1899, 12, 31) + whole;
  } else if (whole == 60) {
    days = util::days_from_civil(1900, 2, 28);
  } else {
    days = util::days_from_civil(1899, 12, 30) + whole;
  }
  return date_time_text(days, micros);
}

std::optional<std::string> iso_text(std::string_view s) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
  bool has_date = false;
  if (s.size() >= 10 && s[4] == '-') {
    if (!read_digits(s, 4, &year) || !eat(s, '-') ||
        !read_digits(s, 2, &month) || !eat(s, '-') || !read_digits(s, 2, &day)) {
      return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    has_date = true;
    if (!s.empty() && (s.front() == 'T' || s.front() == ' '))
      s.remove_prefix(1);
  }
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
    if (!read_digits(s, 2, &hour) || !eat(s, ':') ||
        !read_digits(s, 2, &minute)) {
      return std::nullopt;
    }
    if (eat(s, ':') && !read_digits(s, 2, &second)) return std::nullopt;
    if (eat(s, '.') || eat(s, ',')) {
      // The first digit is worth 100000 microseconds, so "25" adds 200000 + 50000; after six
      // digits scale is 0 and further digits are read without effect.
      std::int64_t scale = 100000;
      while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
        micros += (s.front() - '0') * scale;
        scale /= 10;
        s.remove_prefix(1);
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  } else if (!has_date) {
    return std::nullopt;
  }
  // Only "Z" or a six-character offset such as "+02:00" may remain, and the clock time is not
  // shifted by it.
  if (!s.empty() && s != "Z" &&
      !(s.size() == 6 && (s[0] == '+' || s[0] == '-'))) {
    return std::nullopt;
  }
  const std::int64_t of_day =
      (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * 1000000 +
      micros;
  if (!has_date) return time_text(of_day);
  return date_time_text(
      util::days_from_civil(static_cast<int>(year), month, day), of_day);
}

}  // namespace tarven::adapters::xlsx::detail
