#include "adapters/csv_reader.h"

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
  EXPECT_EQ((Records{{"id", "note"}, {"1", "a\nb"}, {}, {"2", "x", "extra"},
                     {"3"}}),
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
    if (i % 4096 == 0) {
      text += "\"\"";
      expected.push_back('"');
    }
  }
  const Records records = read_csv_records("\"" + text + "\",end\n");
  ASSERT_EQ(1u, records.size());
  ASSERT_EQ(2u, records[0].size());
  EXPECT_TRUE(expected == records[0][0]);
  EXPECT_EQ("end", records[0][1]);
}

}  // namespace
}  // namespace tarven::adapters
