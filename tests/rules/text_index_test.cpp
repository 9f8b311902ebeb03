/*
 * Checks that an index numbers texts by first insertion, gives the old number back for a repeat,
 * and looks texts up exactly, case included.
 */
#include "rules/text_index.h"

#include <gtest/gtest.h>

namespace tarven::rules {
namespace {

TEST(TextIndex, NumbersTextsInOrderOfFirstSightAcrossGrowth) {
  TextIndex index;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1000; ++i) {
      const auto [number, added] = index.insert("R" + std::to_string(i));
      EXPECT_EQ(static_cast<std::uint32_t>(i), number);
      EXPECT_EQ(round == 0, added);
    }
  }
  EXPECT_EQ(1000u, index.size());
  EXPECT_EQ("R999", index.texts().back());
  EXPECT_EQ(42u, index.find("R42"));
  EXPECT_EQ(TextIndex::NONE, index.find("r42"));
  EXPECT_FALSE(index.contains("R1000"));
  // The empty text is a text like any other.
  EXPECT_FALSE(index.contains(""));
  // The 1000 texts so far hold numbers 0 to 999, so the next new one gets 1000.
  EXPECT_EQ(1000u, index.insert("").first);
  EXPECT_TRUE(index.contains(""));
}

}  // namespace
}  // namespace tarven::rules
