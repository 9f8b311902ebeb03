/*
 * Checks the records kept in the state folder and the pieces they rest on: baseline numbering,
 * input fingerprints, conversion of runs, baselines and manifests to and from JSON, the
 * insertion-ordered map and the ordered JSON parser. The conversion tests read a small or empty
 * object, look at the defaults that fill the gaps, and then send the record through to_dict and
 * from_dict again. Stored forms such as key order, fingerprint and the compact text of an empty
 * manifest are written out literally, so a change to what lands on disk fails here.
 */
#include "state/models.h"
#include "state/json_parse.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json_io.h"

namespace tarven::state {
namespace {

// The time is UTC, and the default day gives the 20260325 part of the ids expected below.
util::TimePoint at(int hour, int minute, int second, int micro,
                   unsigned day = 25) {
  return util::from_utc_parts({.year = 2026,
                               .month = 3,
                               .day = day,
                               .hour = hour,
                               .minute = minute,
                               .second = second,
                               .microsecond = micro});
}

TEST(GenerateBaselineId, CountsUpFromTheHighestOfTheDay) {
  struct Case {
    std::vector<std::string> existing;
    const char* expected;
  };
  // The next number is one above the highest of that day, not the first gap: 001 and 007 give 008.
  // Ids of another day and suffixes that are not plain digits, such as "final", an empty one or
  // "+5", do not count, so 003 leads to 004. Three digits are a minimum width, so 999 is followed
  // by 1000.
  const Case cases[] = {
      {{}, "B-20260325-001"},
      {{"B-20260325-001", "B-20260325-007"}, "B-20260325-008"},
      {{"B-20260324-041", "B-20260325-final", "B-20260325-", "B-20260325-+5",
        "release-1", "B-20260325-003"},
       "B-20260325-004"},
      {{"B-20260325-999"}, "B-20260325-1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected,
              generate_baseline_id("any", c.existing, at(23, 59, 59, 0)));
  }
  // One second after the time used above the date changes, and numbering starts again at 001
  // although the day before had reached 004.
  EXPECT_EQ("B-20260326-001",
            generate_baseline_id("", {"B-20260325-004"}, at(0, 0, 0, 0, 26)));
}

TEST(ComputeInputFingerprint, SortedEntriesIndependentOfOrder) {
  TextMap forward;
  forward["bom"] = "aa";
  forward["fmea"] = "bb";
  TextMap backward;
  backward["fmea"] = "bb";
  backward["bom"] = "aa";
  // Baselines are matched by this value, so a different way of computing it would part new runs
  // from stored baselines. The literal catches that, where comparing the two maps alone would not.
  EXPECT_EQ("077d9ad6", compute_input_fingerprint(forward));
  EXPECT_EQ("077d9ad6", compute_input_fingerprint(backward));
  forward["netlist"] = "cc";
  EXPECT_NE("077d9ad6", compute_input_fingerprint(forward));
}

TEST(RunRecord, ReadsEmptyObjectWithDefaultsAndRoundTrips) {
  // Missing keys leave the defaults in place, the tool version among them.
  const RunRecord empty = RunRecord::from_dict(Json::object());
  EXPECT_EQ(RunRecord{}, empty);
  EXPECT_EQ("0.4.0", empty.tool_version);

  RunRecord record{.run_id = "run-1",
                   .timestamp = "t",
                   .score = 87,
                   .verdict = "PASS",
                   .violation_count = 2,
                   .artifact_path = "run-1.json"};
  record.input_hashes["bom"] = "ab";
  const Json dict = record.to_dict();
  // The keys are collected in the order they were written, so this fixes their order as well as
  // their names. No audit head was set, and no key for one appears.
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{
                "run_id", "timestamp", "project_id", "baseline_id", "score",
                "verdict", "violation_count", "tool_version", "config_hash",
                "input_hashes", "artifact_path"}),
            keys);
  EXPECT_EQ(record, RunRecord::from_dict(dict));
}

TEST(BaselineMetadata, StatusMustBeKnown) {
  // A key that is not known is passed over, but a status that is not known is an error, as the
  // last check shows. A missing status reads as active.
  const BaselineMetadata read =
      BaselineMetadata::from_dict(Json{{"baseline_id", "B-1"},
                                       {"status", "superseded"},
                                       {"run_ids", {"r1"}},
                                       {"unknown", true}});
  EXPECT_EQ(BaselineStatus::SUPERSEDED, read.status);
  EXPECT_EQ(std::vector<std::string>{"r1"}, read.run_ids);
  EXPECT_EQ(BaselineStatus::ACTIVE,
            BaselineMetadata::from_dict(Json::object()).status);
  EXPECT_EQ(read, BaselineMetadata::from_dict(read.to_dict()));
  testing::expect_error<std::invalid_argument>(
      [] {
        BaselineMetadata::from_dict(Json{{"status", "archived"}});
      },
      "'archived' is not a valid BaselineStatus");
}

TEST(Manifest, ReadsNullLatestAndMissingMaps) {
  const Manifest m = Manifest::from_dict(util::parse_json(
      R"({"latest_run_id": null, "runs": {"k": {"run_id": "other"}}})"));
  EXPECT_FALSE(m.latest_run_id.has_value());
  EXPECT_TRUE(m.baselines.empty());
  EXPECT_EQ("0.4", m.schema_version);
  // Keyed by the JSON key, not by the id inside the record.
  ASSERT_NE(nullptr, m.runs.find("k"));
  EXPECT_EQ("other", m.runs.find("k")->run_id);
  // Null goes back out as null, which keeps it apart from the empty text that a fresh Manifest
  // writes below.
  EXPECT_TRUE(m.to_dict()["latest_run_id"].is_null());
  EXPECT_EQ(m, Manifest::from_dict(m.to_dict()));

  EXPECT_EQ(
      R"({"schema_version":"0.4","project_id":"","runs":{},"baselines":{},"latest_run_id":"","latest_baseline_id":""})",
      util::render_compact(Manifest{}.to_dict()));
}

TEST(OrderedMap, KeepsInsertionOrderAcrossReplaceAndErase) {
  OrderedMap<int> map;
  map.put("c", 1);
  map.put("a", 2);
  map.put("b", 3);
  // Replacing a value keeps the key's place, so c stays first with its new value 4.
  map.put("c", 4);
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  // After the erase a counts as new and goes to the end instead of its old second place.
  map.put("a", 5);
  std::vector<std::pair<std::string, int>> seen(map.begin(), map.end());
  EXPECT_EQ(
      (std::vector<std::pair<std::string, int>>{{"c", 4}, {"b", 3}, {"a", 5}}),
      seen);
  // Erasing a moved b from the third place to the second, and lookup by key has to follow.
  EXPECT_EQ(3, *map.find("b"));
}

TEST(ParseOrderedJson, GivesTheLibraryDocumentForLargeAndRepeatedKeys) {
  std::string big = "{";
  // The keys run from k299 down to k0, so sorting them at some point would change the result.
  for (int i = 0; i < 300; ++i) {
    big += (i ? "," : "") + std::string("\"k") + std::to_string(299 - i) +
           "\": [" + std::to_string(i) + ", {\"a\": null, \"b\": 1.5}]";
  }
  // k7 was already written at i = 292, so a key repeats late in a large object.
  big += ", \"k7\": \"again\"}";
  const char* texts[] = {
      R"({"b": 1, "a": {"y": [true, false, "ü"], "x": -3}, "b": 2})",
      R"([1, [2, [3, {}]], [], "x"])", R"("plain")", R"(18446744073709551615)"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The library's own parse is the reference, also for what becomes of the repeated key b.
    EXPECT_EQ(util::render_compact(Json::parse(text)),
              util::render_compact(parse_ordered_json(text)));
  }
  EXPECT_EQ(util::render_compact(Json::parse(big)),
            util::render_compact(parse_ordered_json(big)));
  // An unclosed object, text after the document, empty input and a trailing comma must raise the
  // library's own error type, so one handler serves both parsers.
  for (const char* bad : {"{", "{\"a\": 1} x", "", "[1,]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_ordered_json(bad), Json::parse_error);
  }
}

}  // namespace
}  // namespace tarven::state
