#include "util/decode.h"

#include <gtest/gtest.h>

namespace tarven::util {
namespace {

TEST(DecodeTextBytes, FallsBackToLatin1) {
  EXPECT_EQ("Ref", decode_text_bytes("\xEF\xBB\xBFRef"));
  EXPECT_EQ("caf\xC3\xA9", decode_text_bytes("caf\xE9"));
  // A valid two-byte sequence elsewhere becomes two characters.
  EXPECT_EQ("\xC3\x83\xC2\xA9\xC3\xA9", decode_text_bytes("\xC3\xA9\xE9"));
  // Read as ISO-8859-1, the mark is three characters of the text.
  EXPECT_EQ("\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xA9",
            decode_text_bytes("\xEF\xBB\xBF\xE9"));
  EXPECT_EQ("a\nb\nc\n", normalize_newlines("a\r\nb\rc\n"));
}

TEST(DecodeTextBytes, ReadsMarkedUtf16OnlyWhenAsked) {
  const std::string little("\xFF\xFER\0e\0f\0\r\0\n\0", 12);
  const std::string big("\xFE\xFF\0R\0e\0f\0\r\0\n", 12);
  const DecodeOptions bom{.utf16 = true, .unify_newlines = true};
  EXPECT_EQ("Ref\n", decode_text_bytes(little, bom));
  EXPECT_EQ("Ref\n", decode_text_bytes(big, bom));
  EXPECT_EQ("Ref\r\n", decode_text_bytes(little, {.utf16 = true}));
  // Without UTF-16 the bytes are no UTF-8 and read as ISO-8859-1.
  EXPECT_EQ("\xC3\xBF\xC3\xBER", decode_text_bytes(little).substr(0, 5));
  // A lone surrogate and an odd last byte are marked, not dropped.
  EXPECT_EQ("Ref\n\uFFFD\uFFFD",
            decode_text_bytes(
                std::string("\xFF\xFER\0e\0f\0\n\0\x00\xD8", 12) + "x", bom));
}

TEST(DecodeUtf8, RefusesOtherBytesAndDropsTheMark) {
  EXPECT_EQ("a: 1", decode_utf8("\xEF\xBB\xBF"
                                "a: 1"));
  EXPECT_EQ("\xEF\xBB\xBF", decode_utf8("\xEF\xBB\xBF\xEF\xBB\xBF"));
  EXPECT_EQ(std::nullopt, decode_utf8("caf\xE9"));
}

TEST(ByteOrderMark, NamesTheMarkAtTheStartOnly) {
  EXPECT_EQ(ByteOrderMark::UTF8, byte_order_mark("\xEF\xBB\xBFx"));
  EXPECT_EQ(ByteOrderMark::UTF16_LE, byte_order_mark("\xFF\xFE"));
  EXPECT_EQ(ByteOrderMark::UTF16_BE, byte_order_mark("\xFE\xFFx"));
  EXPECT_EQ(ByteOrderMark::NONE, byte_order_mark("x\xEF\xBB\xBF"));
  EXPECT_EQ(ByteOrderMark::NONE, byte_order_mark("\xEF\xBB"));
  EXPECT_EQ("(kicad", without_utf8_mark("\xEF\xBB\xBF(kicad"));
  EXPECT_EQ("(kicad", without_utf8_mark("(kicad"));
}

}  // namespace
}  // namespace tarven::util
