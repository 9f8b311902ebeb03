/*
 * Pins the Unicode behaviour of the text helpers with literal inputs and results: trimming, case
 * mapping, counting, splitting, list quoting and control escaping. The tests share no state.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace tarven::util {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ("R1", trim(" \t R1\n"));
  EXPECT_EQ("R1", trim("\u3000R1\u00a0"));  // ideographic and no-break space
  EXPECT_EQ("a b", trim("a b"));
  EXPECT_EQ("", trim(" \u2003 "));
  EXPECT_EQ("\u200bX", trim("\u200bX"));  // zero-width space is not White_Space
}

TEST(CaseMapping, UsesFullMappings) {
  // Upper-casing can lengthen a text: ß becomes SS, so six letters turn into seven. Comparing
  // letter by letter would therefore miss the match that iequals must find below.
  EXPECT_EQ("STRASSE", to_upper("straße"));
  EXPECT_EQ("ÄRGER", to_upper("ärger"));
  EXPECT_EQ("part number", to_lower("Part Number"));
  EXPECT_EQ("ärger", to_lower("ÄRGER"));
  EXPECT_TRUE(iequals("Straße", "STRASSE"));
  EXPECT_FALSE(iequals("R1", "R2"));
}

TEST(CharLength, CountsCodePoints) {
  EXPECT_EQ(3u, char_length("日本語"));
  // The cut falls between code points: two characters here are six UTF-8 bytes.
  EXPECT_EQ("日本", truncate_chars("日本語", 2));
  EXPECT_EQ("ab", truncate_chars("ab", 10));
}

TEST(SplitOnClass, DropsEmptyPieces) {
  const auto pieces = split_on_class(" D2, U1;C2  R1,", "[[:White_Space:],;]");
  EXPECT_EQ((std::vector<std::string>{"D2", "U1", "C2", "R1"}), pieces);
}

TEST(ListNotation, QuotesLikeTheMessagesShowThem) {
  EXPECT_EQ("['Ref No', 'Value']", list_notation({"Ref No", "Value"}));
  // Single quotes are the default; a text with only an apostrophe gets double quotes, and one with
  // both kinds keeps single quotes and escapes the apostrophe.
  EXPECT_EQ("[\"it's\", 'say \"hi\"', 'both \\'\"']",
            list_notation({"it's", "say \"hi\"", "both '\""}));
  EXPECT_EQ("['a\\\\b', 'tab\\t', '\\x00', 'x\\u200by', ' Ü ']",
            list_notation(
                {"a\\b", "tab\t", std::string(1, '\0'), "x\u200by", " Ü "}));
  EXPECT_EQ("[]", list_notation({}));
}

TEST(EscapeControls, WritesEveryControlCharacterAsHex) {
  struct Case {
    std::string text;
    const char* shown;
  };
  // The explicit length 8 keeps the embedded NUL, where a plain literal would end. U+009B takes
  // two UTF-8 bytes but is shown by its code point, as \x9b.
  const Case cases[] = {
      {"\x1b[2K\x1b[1AR1", "\\x1b[2K\\x1b[1AR1"},
      {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi\u009b2J nel\u0085", "csi\\x9b2J nel\\x85"},  // C1 controls
      // Printable text, including non-ASCII and backslashes, stays.
      {"Ü 10µF \u00a0 C:\\x", "Ü 10µF \u00a0 C:\\x"},
      {"\xc2", "\xc2"},  // a lone lead byte is no control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, escape_controls(c.text));
  }
}

}  // namespace
}  // namespace tarven::util
