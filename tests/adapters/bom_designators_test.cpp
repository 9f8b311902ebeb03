/*
 * Pins down how a parts-list cell is split into single designators: which separators count, when a
 * dash is expanded as a range and when the text is kept as written. Tables of cells run through
 * split_designators, and a smaller set through may_list_designators, which only tells whether a
 * cell could hold more than one.
 */
#include "adapters/bom_designators.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::adapters {
namespace {

using Designators = std::vector<std::string>;

TEST(SplitDesignators, SplitsListsAndRangesInTheOrderWritten) {
  struct Case {
    const char* cell;
    Designators expected;
  };
  // Order and repeats are kept, as RN1 at the end of its list shows. R08-R10 keeps its leading
  // zero in R09, and R3-R3 is a range of one.
  const Case cases[] = {
      {"R1", {"R1"}},
      {"R1,R2", {"R1", "R2"}},
      {"R1, R2;U3  C4", {"R1", "R2", "U3", "C4"}},
      {"C1 C14 C19 ", {"C1", "C14", "C19"}},
      {"R1,,R2 ;", {"R1", "R2"}},
      {"U4,rU4", {"U4", "rU4"}},
      {"C70_1,C70_2", {"C70_1", "C70_2"}},
      {"R2\u00a0R1\u3000R3", {"R2", "R1", "R3"}},
      {"R1-R4", {"R1", "R2", "R3", "R4"}},
      {"R1\u2013R3", {"R1", "R2", "R3"}},
      {"R1 - R3, C1", {"R1", "R2", "R3", "C1"}},
      {"C9-C11", {"C9", "C10", "C11"}},
      {"R08-R10", {"R08", "R09", "R10"}},
      {"RN1-RN2,RN1", {"RN1", "RN2", "RN1"}},
      {"C70_1-C70_3", {"C70_1", "C70_2", "C70_3"}},
      {"R3-R3", {"R3"}},
      {"", {}},
      {" , ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(c.expected, split_designators(c.cell));
  }
}

TEST(SplitDesignators, KeepsWhatIsNoRangeOfOnePrefixAsWritten) {
  for (const char* cell : {"U1-A", "R4-R1", "R1-C4", "1-4", "R1-", "-R1",
                           "R1-R2-R3", "J-1", "-", "SW1-SW20001"}) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(Designators{cell}, split_designators(cell));
  }
  // A lone dash that joins no range stays, so that nothing is lost.
  EXPECT_EQ((Designators{"U1", "-", "A"}), split_designators("U1 - A"));
}

TEST(SplitDesignators, RangesStopAtTheLimit) {
  const std::string last = "R" + std::to_string(MAX_RANGE_DESIGNATORS);
  // R1 up to the limit names exactly the permitted count. Starting at R0 adds one more, and the
  // cell must then come back whole, not cut short.
  EXPECT_EQ(MAX_RANGE_DESIGNATORS, split_designators("R1-" + last).size());
  const std::string beyond = "R0-" + last;
  EXPECT_EQ(Designators{beyond}, split_designators(beyond));
}

TEST(MayListDesignators, IsFalseOnlyForPlainReferences) {
  for (const char* cell : {"R1", "U12", "rU4", "C70_1", "TP\"1"})
    EXPECT_FALSE(may_list_designators(cell)) << cell;
  for (const char* cell : {"R1,R2", "R1 R2", "R1;R2", "R1-R2", "R1\tR2",
                           "R1\u2013R2", "R1\u00a0R2"})
    EXPECT_TRUE(may_list_designators(cell)) << cell;
}

}  // namespace
}  // namespace tarven::adapters
