#include "app/watch_debounce.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::app {
namespace {

using std::chrono::milliseconds;

WatchTime at(int ms) { return WatchTime{} + milliseconds(ms); }

// Feeds the changes in time order and asks take_due at every probe; returns
// the probes at which a check was due.
std::vector<int> checks_at(const std::vector<int>& changes,
                           const std::vector<int>& probes) {
  WatchDebounce debounce(milliseconds(500));
  std::vector<int> fired;
  std::size_t next = 0;
  for (int probe : probes) {
    while (next < changes.size() && changes[next] <= probe)
      debounce.note_change(at(changes[next++]));
    if (debounce.take_due(at(probe))) fired.push_back(probe);
  }
  return fired;
}

TEST(WatchDebounce, CoalescesEachSaveIntoOneCheck) {
  struct Case {
    const char* name;
    std::vector<int> changes;
    std::vector<int> probes;
    std::vector<int> checks;
  };
  const Case cases[] = {
      {"one write", {0}, {0, 499, 500, 501, 2000}, {500}},
      {"save through a temporary file and renames",
       {0, 3, 4, 9},
       {5, 505, 508, 509, 1500},
       {509}},
      {"two saves apart", {0, 800}, {500, 900, 1299, 1300}, {500, 1300}},
      {"a slow writer keeps it pending",
       {0, 400, 800, 1200},
       {500, 900, 1300, 1699, 1700},
       {1700}},
      {"late probe checks once", {0, 10}, {5000, 6000}, {5000}},
      {"nothing changed", {}, {0, 1000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.checks, checks_at(c.changes, c.probes));
  }
}

TEST(WatchDebounce, DueFollowsTheLatestChange) {
  WatchDebounce debounce(milliseconds(500));
  EXPECT_FALSE(debounce.due());
  debounce.note_change(at(100));
  // A batch read later may carry an older time; it must not pull the check
  // forward into the middle of the save.
  debounce.note_change(at(50));
  ASSERT_TRUE(debounce.due());
  EXPECT_EQ(at(600), *debounce.due());
  EXPECT_FALSE(debounce.take_due(at(599)));
  EXPECT_TRUE(debounce.take_due(at(600)));
  EXPECT_FALSE(debounce.due());
}

}  // namespace
}  // namespace tarven::app
