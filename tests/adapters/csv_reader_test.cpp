/*
 * Checks the CSV reader against a table of small texts, a few targeted cases and 20000 random
 * texts. The random texts are judged by plain_reading, a slow model of the same rules that the
 * test runs beside the reader with the same text and separator. A change to the reading rules
 * therefore has to reach the table, the model and the reader together. The random test also ties
 * skip() to next() by comparing position() after each record.
 */
#include "adapters/csv_reader.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::adapters {
namespace {

using Records = std::vector<CsvRecord>;

TEST(ReadCsvRecords, FollowsTheLenientRules) {
  struct Case {
    std::string text;
    Records records;
  };
  // An empty text has no records, a bare line break is a record with no fields, and a quoted empty
  // string is a record with one empty field. A quote opens a quoted field only as its first
  // character, so the blank before "q" keeps those quotes as text.
  const Case cases[] = {
      {"", {}},
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc", {{"a", "b"}, {"c"}}},
      {"\n", {{}}},
      {"a\n\n\nb\n", {{"a"}, {}, {}, {"b"}}},
      {"a,\n,\n", {{"a", ""}, {"", ""}}},
      {"  a  , b\t", {{"  a  ", " b\t"}}},
      {"\"a,b\",\"c\"\"d\"", {{"a,b", "c\"d"}}},
      {"\"two\nlines\",x\ny", {{"two\nlines", "x"}, {"y"}}},
      {"\"\"", {{""}}},
      {"\"\",\"\"\n", {{"", ""}}},
      {" \"q\",x", {{" \"q\"", "x"}}},
      {"\"IDC\"-10,x", {{"IDC-10", "x"}}},
      {"\"a\"b\"c\"", {{"ab\"c\""}}},
      {"5\"1,\"x\"", {{"5\"1", "x"}}},
      {"\"open,\nto the end\n", {{"open,\nto the end\n"}}},
      {"\"a\"\"", {{"a\""}}},
      {"a\r\nb\rc\r\n\r\nd", {{"a"}, {"b"}, {"c"}, {}, {"d"}}},
      {"\"keeps\r\nquoted\rbreaks\"", {{"keeps\r\nquoted\rbreaks"}}},
      {"x,\"y\"\r\nz", {{"x", "y"}, {"z"}}},
      {"\xC2\xB5,\xE2\x80\x93", {{"\xC2\xB5", "\xE2\x80\x93"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.records, read_csv_records(c.text));
  }
}

TEST(CsvReader, NumbersRecordsAndReusesTheRecord) {
  CsvReader reader("id,note\n1,\"a\nb\"\n\n2,x,extra\n3\n");
  CsvRecord record;
  std::vector<std::size_t> numbers;
  Records records;
  while (reader.next(record)) {
    numbers.push_back(reader.record_number());
    records.push_back(record);
  }
  EXPECT_EQ((std::vector<std::size_t>{1, 2, 3, 4, 5}), numbers);
  EXPECT_EQ(
      (Records{{"id", "note"}, {"1", "a\nb"}, {}, {"2", "x", "extra"}, {"3"}}),
      records);
  EXPECT_FALSE(reader.next(record));
  EXPECT_EQ(CsvRecord{"3"}, record);  // left alone at the end
}

TEST(CsvReader, ReadsLargeQuotedFieldsWhole) {
  std::string field(1 << 20, 'x');
  for (std::size_t i = 0; i < field.size(); i += 1000) field[i] = '\n';
  std::string text, expected;
  for (std::size_t i = 0; i < field.size(); ++i) {
    text.push_back(field[i]);
    expected.push_back(field[i]);
    // Puts 256 doubled quotes into the megabyte, each of which must come back as a single quote.
    if (i % 4096 == 0) {
      text += "\"\"";
      expected.push_back('"');
    }
  }
  const Records records = read_csv_records("\"" + text + "\",end\n");
  ASSERT_EQ(1u, records.size());
  ASSERT_EQ(2u, records[0].size());
  // Compared inside EXPECT_TRUE so that a failure doesn't print two megabyte-long strings.
  EXPECT_TRUE(expected == records[0][0]);
  EXPECT_EQ("end", records[0][1]);
}

// The reading rules written out character by character, to hold the
// reader's faster paths against.
Records plain_reading(const std::string& text, char separator) {
  Records records;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  // Reads text[p] unchecked, so callers test p against n first.
  const auto ends_field = [&](std::size_t p) {
    return text[p] == separator || text[p] == '\n' || text[p] == '\r';
  };
  while (pos < n) {
    CsvRecord record;
    if (text[pos] != '\n' && text[pos] != '\r') {
      // One pass per cell. A separator leads to another pass even at the end of the text, which is
      // how "a," gives "a" and an empty cell.
      for (;;) {
        std::string cell;
        if (pos < n && text[pos] == '"') {
          for (++pos; pos < n; ++pos) {
            if (text[pos] != '"') {
              cell += text[pos];
            } else if (pos + 1 < n && text[pos + 1] == '"') {
              cell += '"';
              ++pos;
            } else {
              ++pos;
              break;
            }
          }
        }
        // After a closing quote the rest of the cell is literal, further quotes included: "a"b"c"
        // gives ab"c".
        for (; pos < n && !ends_field(pos); ++pos) cell += text[pos];
        record.push_back(cell);
        if (pos < n && text[pos] == separator) {
          ++pos;
          continue;
        }
        break;
      }
    }
    if (pos < n && text[pos] == '\r') {
      ++pos;
      if (pos < n && text[pos] == '\n') ++pos;
    } else if (pos < n && text[pos] == '\n') {
      ++pos;
    }
    records.push_back(record);
  }
  return records;
}

TEST(CsvReader, AgreesWithThePlainReadingOnRandomTexts) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(2026);
  const char alphabet[] = {',', '"', '\n', '\r', 'a', ' ', 'b', '"', ';', '\t'};
  const char separators[] = {',', ';', '\t'};
  for (int round = 0; round < 20000; ++round) {
    // Mostly short texts; some long enough for the block-wise scans, with
    // fields running across their 64-byte windows and into the tail.
    const std::size_t length =
        round % 10 == 0 ? 64 + random() % 200 : random() % 24;
    // The alphabet holds all three separators, so the two not in use this round must be read as
    // ordinary text.
    const char separator = separators[round % 3];
    std::string text;
    // Every twentieth text is mostly letters: long fields.
    const bool sparse = round % 20 == 0;
    for (std::size_t i = 0; i < length; ++i)
      text += sparse && random() % 8 != 0
                  ? 'a'
                  : alphabet[random() % sizeof alphabet];
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(plain_reading(text, separator), read_csv_records(text, separator));

    // Passing over records stops where reading them does.
    CsvReader reading(text, 0, separator), passing(text, 0, separator);
    CsvFields fields;
    while (reading.next(fields)) {
      ASSERT_TRUE(passing.skip());
      ASSERT_EQ(reading.position(), passing.position());
    }
    EXPECT_FALSE(passing.skip());
    // Starting inside a quoted field is reading with the quote in front.
    const std::string with_quote = "\"" + text;
    CsvReader inside(text, 0, separator), quoted(with_quote, 0, separator);
    inside.skip(true);
    quoted.skip();
    // The added quote shifts every position in with_quote by one.
    EXPECT_EQ(quoted.position(), inside.position() + 1);
  }
}

}  // namespace
}  // namespace tarven::adapters
