#pragma once

// UTC time stamps in the one text form every stored record uses:
// 2026-03-25T07:30:00.123456+00:00, the fraction dropped at zero microseconds.
// Texts of this form sort chronologically as plain text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarven::util {

using TimePoint =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Stores and services take a clock so that tests can pin the time.
using Clock = std::function<TimePoint()>;

// The real UTC clock, truncated to microseconds.
TimePoint system_now();
Clock system_clock();

// A clock that always answers the given time (for tests).
Clock fixed_clock(TimePoint at);

// ISO 8601 with "+00:00"; the fraction is left out at zero microseconds.
std::string iso_utc(TimePoint at);

// The same without the offset (decision-trace files).
std::string iso_utc_no_offset(TimePoint at);

// iso_utc of the clock's current time.
std::string now_iso(const Clock& clock);

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// Days since 1970-01-01. A day past the end of its month counts on into the
// next month ("2024-02-31" is 2024-03-02). REQUIRES: month from 1 to 12.
std::int64_t days_from_civil(int year, unsigned month, unsigned day);

// The date that many days after 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

// Calendar parts of a UTC time.
struct UtcParts {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};
UtcParts utc_parts(TimePoint at);

// A time from calendar parts read as UTC.
TimePoint from_utc_parts(const UtcParts& parts);

struct ParsedTime {
  TimePoint time;           // in UTC; a text without offset is read as UTC
  bool has_offset = false;  // whether the text carried Z or ±HH:MM
};

// Reads "YYYY-MM-DD", optionally followed by "T" or " " and HH:MM, :SS,
// a fraction of up to six digits, and Z or ±HH[:MM]. Nothing on other text.
std::optional<ParsedTime> parse_iso8601(std::string_view text);

}  // namespace tarven::util
