/*
 * Converts between microsecond time points, UTC calendar fields and ISO 8601 text. Formatting
 * splits a time point into fields and prints them; parsing fills the same fields from text, checks
 * them, and joins them back before removing the offset. Day counts from 1970-01-01 link the
 * calendar to the time line in both directions. The current time comes in through a Clock, a
 * callable that can be the system's or a fixed one.
 */
#include "util/time.h"

#include <cstdio>

namespace tarven::util {
namespace chr = std::chrono;

TimePoint system_now() {
  return chr::time_point_cast<chr::microseconds>(chr::system_clock::now());
}

Clock system_clock() {
  return [] { return system_now(); };
}

Clock fixed_clock(TimePoint at) {
  // The time is captured by value, so the clock outlives the caller's variable and gives the same
  // answer on every call.
  return [at] { return at; };
}

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  const chr::sys_days first =
      chr::year_month_day{chr::year{year}, chr::month{month}, chr::day{1}};
  // The day is added as a plain number to the first of the month, so one past the month's end
  // carries over: 31 February 2023 is 1 February plus 30 days, 3 March. The month gets no such
  // carry and must be 1 to 12.
  return first.time_since_epoch().count() + static_cast<std::int64_t>(day) - 1;
}

CivilDate civil_from_days(std::int64_t days) {
  const chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
  return {.year = static_cast<int>(ymd.year()),
          .month = static_cast<unsigned>(ymd.month()),
          .day = static_cast<unsigned>(ymd.day())};
}

UtcParts utc_parts(TimePoint at) {
  // floor rounds towards the past, which keeps rest non-negative before 1970: one microsecond
  // before the epoch is day -1 at 23:59:59.999999, not day 0 with a negative time.
  const auto days = chr::floor<chr::days>(at);
  const CivilDate date = civil_from_days(days.time_since_epoch().count());
  auto rest = at - days;
  UtcParts parts;
  parts.year = date.year;
  parts.month = date.month;
  parts.day = date.day;
  parts.hour = static_cast<int>(chr::duration_cast<chr::hours>(rest).count());
  // Each unit is taken off before the next is read, so what remains at the end is below one
  // second.
  rest -= chr::hours(parts.hour);
  parts.minute =
      static_cast<int>(chr::duration_cast<chr::minutes>(rest).count());
  rest -= chr::minutes(parts.minute);
  parts.second =
      static_cast<int>(chr::duration_cast<chr::seconds>(rest).count());
  rest -= chr::seconds(parts.second);
  parts.microsecond = static_cast<int>(rest.count());
  return parts;
}

TimePoint from_utc_parts(const UtcParts& p) {
  const chr::sys_days days{chr::days{days_from_civil(p.year, p.month, p.day)}};
  // The fields are not range-checked: hour 25 simply lands at 01:00 on the next day.
  return TimePoint(days) + chr::hours(p.hour) + chr::minutes(p.minute) +
         chr::seconds(p.second) + chr::microseconds(p.microsecond);
}

namespace {

std::string format_time(TimePoint at, bool with_offset) {
  const UtcParts p = utc_parts(at);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                        p.year, p.month, p.day, p.hour, p.minute, p.second);
  std::string out(buf, static_cast<std::size_t>(n));
  // A whole second has no fraction at all; otherwise six digits are padded with zeros, so 500
  // microseconds gives ".000500".
  if (p.microsecond != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", p.microsecond);
    out += buf;
  }
  if (with_offset) out += "+00:00";
  return out;
}

bool read_digits(std::string_view text, std::size_t& pos, int count,
                 int& value) {
  // Exactly count digits are required, with no sign or space, and pos moves only on success.
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char ch = text[pos + static_cast<std::size_t>(i)];
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  pos += static_cast<std::size_t>(count);
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char ch) {
  if (pos >= text.size() || text[pos] != ch) return false;
  ++pos;
  return true;
}

}  // namespace

std::string iso_utc(TimePoint at) { return format_time(at, true); }

std::string iso_utc_no_offset(TimePoint at) { return format_time(at, false); }

std::string now_iso(const Clock& clock) { return iso_utc(clock()); }

std::optional<ParsedTime> parse_iso8601(std::string_view text) {
  std::size_t pos = 0;
  UtcParts p;
  int month = 0, day = 0;
  if (!read_digits(text, pos, 4, p.year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day))
    return std::nullopt;
  p.month = static_cast<unsigned>(month);
  p.day = static_cast<unsigned>(day);
  const chr::year_month_day ymd{chr::year{p.year}, chr::month{p.month},
                                chr::day{p.day}};
  // This check must come before the conversion, which would turn 30 February into a day in March
  // without complaint.
  if (!ymd.ok()) return std::nullopt;

  ParsedTime result;
  int offset_minutes = 0;
  // A date alone is accepted and means midnight UTC.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, p.hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, p.minute))
      return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!read_digits(text, pos, 2, p.second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int digits = 0, fraction = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // Digits after the sixth are read but dropped, so ".1234567" gives 123456 without
          // rounding.
          if (digits < 6) fraction = fraction * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Short fractions are scaled up to microseconds: ".5" reads as 5 and becomes 500000.
        for (int d = digits; d < 6; ++d) fraction *= 10;
        p.microsecond = fraction;
      }
    }
    // A leap second written as 60 is refused.
    if (p.hour > 23 || p.minute > 59 || p.second > 59) return std::nullopt;
    if (pos < text.size()) {
      const char sign = text[pos];
      if (sign == 'Z') {
        ++pos;
        result.has_offset = true;
      } else if (sign == '+' || sign == '-') {
        ++pos;
        int oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh)) return std::nullopt;
        // The colon and the minutes are optional, so +05:30, +0530 and +05 are all read.
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (pos < text.size() && !read_digits(text, pos, 2, om))
          return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
        result.has_offset = true;
      } else {
        return std::nullopt;
      }
    }
    if (pos != text.size()) return std::nullopt;
  }
  // The offset says how far local time is ahead of UTC, so it is subtracted:
  // 2024-01-01T00:30+02:00 becomes 22:30 on 31 December 2023. Text without an offset is taken as
  // UTC.
  result.time = from_utc_parts(p) - chr::minutes(offset_minutes);
  return result;
}

}  // namespace tarven::util
