/*
 * Drives a watch session through its start, poll and stop calls, each of which returns a status
 * with a watching flag. Logging is silenced at the start of each test and switched back on at its
 * end.
 */
#include "app/watch_session.h"

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::app {
namespace {
using namespace std::chrono_literals;

TEST(WatchSession, EndsWhenThePageStopsAsking) {
  util::log_silence(true);
  testing::TempDir project;
  project.write(".tarven.yml", "inputs:\n  bom: bom.csv\n");
  WatchSession session({.lease = 100ms});
  EXPECT_TRUE(session.start(project.path()).watching);
  EXPECT_TRUE(session.poll(project.path(), 0).watching);
  // Three times the 100 ms lease, so it has surely run out before the next poll.
  std::this_thread::sleep_for(300ms);
  // A closed window asks no more; a late poll does not bring it back.
  EXPECT_FALSE(session.poll(project.path(), 0).watching);
  EXPECT_TRUE(session.start(project.path()).watching);
  util::log_silence(false);
}

TEST(WatchSession, OneProjectAtATime) {
  util::log_silence(true);
  testing::TempDir first, second;
  WatchSession session;
  session.start(first.path());
  // Starting the second project displaces the first, whose poll then reports no watching.
  const WatchStatus other = session.start(second.path());
  EXPECT_TRUE(other.watching);
  EXPECT_FALSE(session.poll(first.path(), 0).watching);
  EXPECT_FALSE(session.stop(second.path()).watching);
  util::log_silence(false);
}

}  // namespace
}  // namespace tarven::app
