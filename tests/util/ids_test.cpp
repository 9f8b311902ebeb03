#include "util/ids.h"

#include <string>

#include <gtest/gtest.h>

namespace tarven::util {
namespace {

TimePoint at(int micro) {
  return from_utc_parts({.year = 2026,
                         .month = 3,
                         .day = 25,
                         .hour = 7,
                         .minute = 30,
                         .second = 0,
                         .microsecond = micro});
}

// run-<8 digits>-<6 digits>-<6 lower-case hex digits>; the date and time
// part must equal stamp when one is given.
bool has_run_id_shape(const std::string& id, const std::string& stamp = "") {
  auto all = [&](std::size_t from, std::size_t n, const char* set) {
    return id.find_first_not_of(set, from) >= from + n;
  };
  return id.size() == 26 && id.compare(0, 4, "run-") == 0 && id[12] == '-' &&
         id[19] == '-' && all(4, 8, "0123456789") && all(13, 6, "0123456789") &&
         all(20, 6, "0123456789abcdef") &&
         (stamp.empty() || id.compare(4, 15, stamp) == 0);
}

TEST(GenerateRunId, DerivesFromTheSaveTimeAlone) {
  EXPECT_EQ("run-20260325-073000-3b677a", generate_run_id(at(123456)));
  // Microsecond 0 is hashed as "0", not as six zeros.
  EXPECT_EQ("run-20260325-073000-ebc940", generate_run_id(at(0)));
  const std::string id = generate_run_id();
  EXPECT_TRUE(has_run_id_shape(id)) << id;
}

}  // namespace
}  // namespace tarven::util
