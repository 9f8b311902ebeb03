#include "util/json_compact.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_io.h"

namespace tarven::util {
namespace {

// What the parse and the compact renderer give; nothing where the parser
// refuses the text.
std::optional<std::string> through_tree(const std::string& text) {
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return render_compact(parsed);
}

// Escapes in every form (short, \u in either case, surrogate pairs, the
// ones the renderer writes back differently), non-ASCII as bytes, numbers
// at the integer limits and beyond, fractions and exponents, nesting,
// empty containers, white space of every kind, and a pretty-printed store
// file with long strings that cross the block scans' boundaries.
TEST(CompactJsonInPlace, GivesWhatTheRendererGives) {
  const std::string long_text(70, 'x');
  const std::string cases[] = {
      "{}",
      "[]",
      " \t\r\n {\n  \"a\" : [ 1 , 2 ,\t3 ] ,\r\n \"b\" : { } , \"c\" : [ ] }\n",
      R"("plain")",
      R"("q\" b\\ s\/ \b\f\n\r\t")",
      R"("\u0041\u00e9\u00E9\u20AC\ud83d\ude00\uD83D\uDE00")",
      R"("\u0000\u0001\u001F\u001f\u007f\u0022\u005c\u002f\u0008\u000a")",
      "\"caf\xC3\xA9 \xE2\x86\x94 \xF0\x9F\x98\x80 \x7F\"",
      "[0, -0, 7, -7, 18446744073709551615, 18446744073709551616,"
      " -9223372036854775808, -9223372036854775809, 123456789012345678901]",
      "[1.0, 1.50, -0.0, 0.1e1, 2E+2, 3e-2, 1e300, 4.9e-324, 1e-400]",
      "[true, false, null, [[[]]], {\"k\": {\"k\": {\"k\": null}}}]",
      "{\"same\": 1, \"nested\": {\"same\": 2}, \"list\": [{\"same\": 3}]}",
      "[{\"a\": 1, \"b\": 2}, {\"a\": 1, \"c\": 2, \"b\": 3}, {\"b\": 1}]",
      "{\n  \"run_id\": \"run-1\",\n  \"violations\": [\n    {\n      "
      "\"message\": \"" +
          long_text + "\\n" + long_text + "\xC3\xA9" + long_text +
          "\",\n      \"evidence\": {}\n    }\n  ]\n}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::optional<std::string> expected = through_tree(text);
    ASSERT_TRUE(expected);
    std::string compacted = text;
    ASSERT_TRUE(compact_json_in_place(compacted));
    EXPECT_EQ(*expected, compacted);
  }
}

// Everything the parser refuses, and what it reads otherwise than written
// (a key given twice keeps one value), must be left to the full parse.
TEST(CompactJsonInPlace, RefusesWhatItCannotGiveBack) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "{\"a\": 1,}",
      "[1, 2,]",
      "[1] [2]",
      "{\"a\" 1}",
      "{a: 1}",
      "\"unterminated",
      "\"raw\tcontrol\"",
      "\"bad \\x escape\"",
      "\"lone \\ud800 high\"",
      "\"lone \\udc00 low\"",
      "\"short \\u12\"",
      "\"\xFF\"",
      "\"\xC0\xAF overlong\"",
      "\"\xED\xA0\x80 surrogate\"",
      "\"\xF4\x90\x80\x80 beyond\"",
      "\"\xE2\x82 cut\"",
      "01",
      "-",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e400",
      "tru",
      "nul",
      "// comment\n{}",
      "\xEF\xBB\xBF{}",
      "{\"a\": 1, \"a\": 2}",
      "{\"x\": {\"b\": 1, \"c\": 2, \"b\": 3}}",
      "[{\"a\": 1, \"b\": 2}, {\"a\": 1, \"b\": 2, \"a\": 3}]",
      "{\"\\u0061\": 1, \"a\": 2}",
      "[1e5]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string compacted = text;
    EXPECT_FALSE(compact_json_in_place(compacted));
  }
}

TEST(CompactJsonInPlace, FindsAKeyGivenTwiceInALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\": 0,";
  std::string repeated = text + "\"k57\": 1}";
  text += "\"k100\": 1}";
  EXPECT_TRUE(compact_json_in_place(text));
  EXPECT_FALSE(compact_json_in_place(repeated));
}

TEST(CompactJsonInPlace, ListsTheTopLevelMembers) {
  std::string text =
      "{\n  \"a\\/\": [1, {\"inner\": 2}],\n  \"b\": \"x\",\n  \"c\": {}\n}";
  std::vector<CompactMember> members;
  ASSERT_TRUE(compact_json_in_place(text, &members));
  ASSERT_EQ(3u, members.size());
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"a/", "[1,{\"inner\":2}]"},
      {"b", "\"x\""},
      {"c", "{}"}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(expected[i].first, members[i].key(text));
    EXPECT_EQ(expected[i].second, members[i].value(text));
  }

  constexpr std::array<std::string_view, 2> names = {"c", "a/"};
  EXPECT_EQ(Json::parse(R"({"a/": [1, {"inner": 2}], "c": {}})"),
            parse_members(text, members, names));

  std::string list = "[{\"a\": 1}]";
  ASSERT_TRUE(compact_json_in_place(list, &members));
  EXPECT_TRUE(members.empty());
}

}  // namespace
}  // namespace tarven::util
