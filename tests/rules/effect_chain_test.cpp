#include "rules/effect_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tarven::rules {
namespace {

std::vector<std::uint32_t> sorted_hits(PatternSet& set, std::string_view text) {
  std::vector<std::uint32_t> hits = {99};
  set.patterns_in(text, hits);
  std::sort(hits.begin(), hits.end());
  return hits;
}

TEST(PatternSet, FindsEveryContainedPatternOnce) {
  PatternSet set({"ABC", "BC", "C", "R1", "R10", "XYZ", "BCA", "R1"});
  struct Case {
    const char* text;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {{"XABC", {0, 1, 2}},
                        {"C C C", {2}},
                        {"R10 AND R1", {3, 4}},
                        {"R1", {3}},
                        {"ABCA", {0, 1, 2, 6}},
                        {"XYXYZ", {5}},
                        {"", {}},
                        {"nothing here", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, sorted_hits(set, c.text));
  }
}

TEST(PatternSet, EmptyPatternIsInEveryText) {
  PatternSet set({"U1", ""});
  EXPECT_EQ((std::vector<std::uint32_t>{1}), sorted_hits(set, ""));
  EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), sorted_hits(set, "U1"));
}

TEST(BuildCoveredPairs, MatchesTheQuadraticForm) {
  // Short references over a tiny alphabet, so that references nest inside
  // one another (R1 in R11) and effects mention them by accident.
  const std::vector<std::string> refs = {"R1", "r11", "R",  "U1", "u",
                                         "",   "ß",   "SS", "1",  "É1"};
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return random() % n; };
  for (int round = 0; round < 200; ++round) {
    std::vector<models::FMEAItem> items(pick(6));
    for (auto& item : items) {
      for (std::size_t i = pick(4); i > 0; --i)
        item.linked_components.push_back(refs[pick(refs.size())]);
      for (std::size_t i = pick(4); i > 0; --i)
        item.failure_effect += refs[pick(refs.size())] + (pick(2) ? " " : "");
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(build_covered_pairs_quadratic(items).list(),
              build_covered_pairs(items).list());
  }
}

TEST(BuildCoveredPairs, PairsAreUpperCasedAndUnordered) {
  const std::vector<models::FMEAItem> items = {
      {.failure_effect = "drives u1", .linked_components = {"r2", "c1"}},
      {.linked_components = {"U1"}}};
  const std::vector<ReferencePair> expected = {
      {"C1", "R2"}, {"C1", "U1"}, {"R2", "U1"}};
  const CoveredPairs covered = build_covered_pairs(items);
  EXPECT_EQ(expected, covered.list());
  EXPECT_TRUE(covered.contains("U1", "C1"));
  EXPECT_FALSE(covered.contains("u1", "C1"));
  EXPECT_FALSE(covered.contains("U1", "U1"));
  EXPECT_FALSE(covered.contains("X9", "C1"));
}

}  // namespace
}  // namespace tarven::rules
