/*
 * Tests the search that finds many references in one effect text, and the covered pairs built from
 * it. PatternSet is tried on overlapping, nested and empty patterns. The pairs it helps to build
 * are then compared with a plain quadratic version over random tables, both as lists and through
 * the connectivity findings. A last hand-written table fixes the case and order rules of the
 * pairs.
 */
#include "rules/effect_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "rules/check_support.h"
#include "rules/rule_implementations.h"

namespace tarven::rules {
namespace {

std::vector<std::uint32_t> sorted_hits(PatternSet& set, std::string_view text) {
  // The 99 must be gone afterwards: patterns_in has to replace old content, not append to it.
  // Sorting keeps the tests independent of the order of hits.
  std::vector<std::uint32_t> hits = {99};
  set.patterns_in(text, hits);
  std::sort(hits.begin(), hits.end());
  return hits;
}

TEST(PatternSet, FindsEveryContainedPatternOnce) {
  // The repeated "R1" is reported under its first index, 3, and not under 7. One set serves all
  // texts, so marks left by one search would spoil the next.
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

// Short references over a tiny alphabet, so that references nest inside
// one another (R1 in R11) and effects mention them by accident.
struct RandomFmea {
  // "ß" and "SS" are meant to meet after upper-casing, and the empty reference is contained in
  // every effect.
  std::vector<std::string> refs = {"R1", "r11", "R",  "U1", "u",
                                   "",   "ß",   "SS", "1",  "É1"};
  // The fixed seed gives the same numbers on each run, so a failing round can be repeated.
  std::mt19937 random{7};

  std::size_t pick(std::size_t n) { return random() % n; }
  const std::string& any_ref() { return refs[pick(refs.size())]; }

  std::vector<models::FMEAItem> items() {
    std::vector<models::FMEAItem> items(pick(6));
    for (auto& item : items) {
      for (std::size_t i = pick(4); i > 0; --i)
        item.linked_components.push_back(any_ref());
      // Without the space two references run together: "R1" and "1" read as R11.
      for (std::size_t i = pick(4); i > 0; --i)
        item.failure_effect += any_ref() + (pick(2) ? " " : "");
    }
    return items;
  }

  std::vector<models::Connection> connections() {
    std::vector<models::Connection> connections(pick(8));
    for (auto& c : connections) {
      c.from_ref = any_ref();
      c.to_ref = any_ref();
      c.net_name = "N" + std::to_string(pick(3));
    }
    return connections;
  }
};

TEST(BuildCoveredPairs, MatchesTheQuadraticForm) {
  RandomFmea fmea;
  const ConnectivityGapRule rule;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto items = fmea.items();
    const auto quadratic = build_covered_pairs_quadratic(items);
    EXPECT_EQ(quadratic.list(), build_covered_pairs(items).list());
    // Kept to the connections' pairs, the findings stay the same.
    const CheckContext ctx{.fmea_items = items,
                           .connections = fmea.connections()};
    EXPECT_EQ(rule.report_uncovered(ctx.connections, quadratic),
              rule.evaluate(ctx));
  }
}

// Row one links R2 and C1 and mentions U1, which row two links, so U1 pairs with both.
TEST(BuildCoveredPairs, PairsAreUpperCasedAndUnordered) {
  const std::vector<models::FMEAItem> items = {
      {.failure_effect = "drives u1", .linked_components = {"r2", "c1"}},
      {.linked_components = {"U1"}}};
  const std::vector<ReferencePair> expected = {{"C1", "R2"},
                                               {"C1", "U1"},
                                               {"R2", "U1"}};
  const CoveredPairs covered = build_covered_pairs(items);
  EXPECT_EQ(expected, covered.list());
  EXPECT_TRUE(covered.contains("U1", "C1"));
  // The caller must upper-case first; contains compares the text as given.
  EXPECT_FALSE(covered.contains("u1", "C1"));
  EXPECT_FALSE(covered.contains("U1", "U1"));
  EXPECT_FALSE(covered.contains("X9", "C1"));
}

}  // namespace
}  // namespace tarven::rules
