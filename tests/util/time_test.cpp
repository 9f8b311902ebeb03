/*
 * Checks the conversions between calendar parts, ISO 8601 text and day counts. Most checks format
 * the result with iso_utc, so a parsing test also relies on the formatter being right.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace tarven::util {
namespace {

TEST(IsoUtc, DropsFractionAtWholeSeconds) {
  // The last part is in microseconds: 123456 prints as .123456 and 1 as .000001, padded to six
  // digits.
  const TimePoint t = from_utc_parts({2026, 3, 25, 7, 30, 0, 123456});
  EXPECT_EQ("2026-03-25T07:30:00.123456+00:00", iso_utc(t));
  EXPECT_EQ("2026-03-25T07:30:00.123456", iso_utc_no_offset(t));
  EXPECT_EQ("2026-03-25T07:30:00+00:00",
            iso_utc(from_utc_parts({2026, 3, 25, 7, 30, 0, 0})));
  EXPECT_EQ("2026-03-25T07:30:00.000001+00:00",
            iso_utc(from_utc_parts({2026, 3, 25, 7, 30, 0, 1})));
}

TEST(ParseIso8601, ReadsOffsetsAndDates) {
  // 09:30 at +02:00 is 07:30 UTC, and .5 is 500000 microseconds.
  const auto t = parse_iso8601("2026-03-25T09:30:00.5+02:00");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->has_offset);
  EXPECT_EQ("2026-03-25T07:30:00.500000+00:00", iso_utc(t->time));
  // A bare date is read as midnight UTC, while has_offset tells the caller that no offset was
  // written.
  const auto d = parse_iso8601("2026-12-31");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->has_offset);
  EXPECT_EQ("2026-12-31T00:00:00+00:00", iso_utc(d->time));
  EXPECT_EQ("2026-01-01T00:00:00+00:00",
            iso_utc(parse_iso8601("2026-01-01T00:00:00Z")->time));
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "tomorrow",
                          "2026-01-01T25:00", "2026-01-01X"})
    EXPECT_FALSE(parse_iso8601(bad)) << bad;
}

TEST(CivilDays, CountsProlepticGregorianDays) {
  struct Case {
    int year;
    unsigned month, day;
    std::int64_t days;
  };
  const Case cases[] = {{1970, 1, 1, 0},        {1969, 12, 31, -1},
                        {1900, 3, 1, -25508},   {2000, 2, 29, 11016},
                        {1899, 12, 30, -25569}, {9999, 12, 31, 2932896},
                        {2024, 2, 31, 19784}};  // counts on to 2024-03-02
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(c.days, days_from_civil(c.year, c.month, c.day));
    // February 2024 has 29 days, so day 31 counts two days further, to 2 March. The way back
    // yields that real date, hence no round trip for this row.
    if (c.month == 2 && c.day > 29) continue;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(c.year, back.year);
    EXPECT_EQ(c.month, back.month);
    EXPECT_EQ(c.day, back.day);
  }
}

}  // namespace
}  // namespace tarven::util
