/*
 * Checks the sign-off rules and the store that keeps each record as a JSON file. The first tests
 * take the transition table and the record's JSON form alone; the fixture then runs a store in a
 * temporary directory on a clock set by hand. A run's current state is that of its record with the
 * greatest timestamp, so a test must advance now_ between records of one run for the later one to
 * count.
 */
#include "signoff/store.h"

#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::signoff {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;

TEST(ValidateTransition, AllowsExactlyTheTable) {
  const SignoffState all[] = {SignoffState::PENDING,  SignoffState::APPROVED,
                              SignoffState::REJECTED, SignoffState::DEFERRED,
                              SignoffState::LOCKED,   SignoffState::REWORK};
  // Seven of the 36 pairs are allowed. Staying in the same state is refused too, and LOCKED has no
  // way out.
  const std::set<std::pair<SignoffState, SignoffState>> allowed = {
      {SignoffState::PENDING, SignoffState::APPROVED},
      {SignoffState::PENDING, SignoffState::REJECTED},
      {SignoffState::PENDING, SignoffState::DEFERRED},
      {SignoffState::APPROVED, SignoffState::LOCKED},
      {SignoffState::REJECTED, SignoffState::REWORK},
      {SignoffState::DEFERRED, SignoffState::PENDING},
      {SignoffState::REWORK, SignoffState::PENDING}};
  for (SignoffState from : all) {
    for (SignoffState to : all) {
      const std::string move = to_string(from) + " \u2192 " + to_string(to);
      SCOPED_TRACE(move);
      if (allowed.count({from, to})) {
        EXPECT_TRUE(validate_transition(from, to));
      } else {
        expect_error<SignoffStateError>([&] { validate_transition(from, to); },
                                        "Invalid transition: " + move);
      }
    }
  }
}

TEST(SignoffRecordDict, FileOrderDefaultsAndRefusals) {
  const SignoffRecord record{.signoff_id = "S-2026-001",
                             .run_id = "run-20260301-081500-abcdef",
                             .decision = SignoffDecision::APPROVED,
                             .reviewer = "prüfer",
                             .rationale = "ok",
                             .timestamp = "2026-03-01T08:15:00+00:00",
                             .state = SignoffState::LOCKED,
                             .waiver_refs = {"W-2026-001"},
                             .conditions = {"rework R5"}};
  // The file puts state right after decision, unlike the member order above, and keeps non-ASCII
  // text unescaped.
  EXPECT_EQ(R"({"signoff_id":"S-2026-001","run_id":"run-20260301-081500-abcdef",)"
            R"("decision":"approved","state":"locked","reviewer":"prüfer",)"
            R"("rationale":"ok","timestamp":"2026-03-01T08:15:00+00:00",)"
            R"("waiver_refs":["W-2026-001"],"conditions":["rework R5"]})",
            util::render_compact(record.to_dict()));
  EXPECT_EQ(record, SignoffRecord::from_dict(record.to_dict()));
  // Pinned inputs come last; records without them keep the form above.
  SignoffRecord pinned = record;
  pinned.input_hashes = {{"bom", "aa"}, {"config", "cc"}};
  EXPECT_TRUE(util::render_compact(pinned.to_dict())
                  .ends_with(R"("conditions":["rework R5"],)"
                             R"("input_hashes":{"bom":"aa","config":"cc"}})"));
  EXPECT_EQ(pinned, SignoffRecord::from_dict(pinned.to_dict()));

  const auto at = util::from_utc_parts({.year = 2026, .month = 5, .day = 2});
  // Missing keys take defaults: the decision is deferred, the state pending, and the timestamp
  // comes from the clock passed in. The unknown key x is ignored.
  EXPECT_EQ((SignoffRecord{.run_id = "r1",
                           .decision = SignoffDecision::DEFERRED,
                           .timestamp = "2026-05-02T00:00:00+00:00",
                           .state = SignoffState::PENDING}),
            SignoffRecord::from_dict(Json::parse(R"({"run_id": "r1", "x": 1})"),
                                     util::fixed_clock(at)));

  // A key that is present but wrong is refused, not replaced by its default. Names match by case,
  // so Approved is unknown.
  const std::pair<const char*, const char*> bad[] = {
      {"\"text\"", "Sign-off record must be a JSON object"},
      {R"({"decision": "Approved"})", "Unknown sign-off decision: Approved"},
      {R"({"state": "closed"})", "Unknown sign-off state: closed"},
      {R"({"conditions": "none"})",
       "Sign-off key 'conditions' must be a list of strings"},
      {R"({"input_hashes": ["aa"]})",
       "Sign-off key 'input_hashes' must be a mapping of strings"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    expect_error<SignoffFormatError>(
        [&] { SignoffRecord::from_dict(Json::parse(text)); }, message);
  }
}

// Runs a store whose clock reads now_ at each call, so changing now_ dates the next record. dir_
// must stay declared before store_: members are built in that order, and the store takes its path
// from dir_.
class SignoffStoreTest : public ::testing::Test {
 protected:
  SignoffStoreTest()
      : now_(util::from_utc_parts(
            {.year = 2026, .month = 3, .day = 1, .hour = 8})),
        store_(dir_.path() / ".tarven" / "signoffs", [this] { return now_; }) {}

  // Each record a microsecond after the last, as on a real clock.
  SignoffRecord move(const std::string& run, SignoffState to) {
    // When timestamps are equal the record with the lower id counts as the latest, so without this
    // step the current state would stay that of the first move.
    now_ += std::chrono::microseconds(1);
    return store_.transition(
        {.run_id = run, .to_state = to, .reviewer = "lead"});
  }
  Json stored(const std::string& id) const {
    return util::parse_json(
        util::read_file(store_.signoffs_dir() / (id + ".json")));
  }

  testing::TempDir dir_;
  util::TimePoint now_;
  SignoffStore store_;
};

TEST_F(SignoffStoreTest, CreateWritesAPendingRecord) {
  // The decision is approved, but the state starts at pending: recording a decision does not by
  // itself move the run on.
  const SignoffRecord record = store_.create({.run_id = "run-1",
                                              .decision = "approved",
                                              .reviewer = "qa",
                                              .rationale = "looks fine",
                                              .waiver_refs = {{"W-2026-001"}}});
  EXPECT_EQ((SignoffRecord{.signoff_id = "S-2026-001",
                           .run_id = "run-1",
                           .decision = SignoffDecision::APPROVED,
                           .reviewer = "qa",
                           .rationale = "looks fine",
                           .timestamp = "2026-03-01T08:00:00+00:00",
                           .state = SignoffState::PENDING,
                           .waiver_refs = {"W-2026-001"}}),
            record);
  // Pins the exact bytes: two-space indent, no newline at the end, an empty list for conditions,
  // and no input_hashes key.
  EXPECT_EQ(
      "{\n"
      "  \"signoff_id\": \"S-2026-001\",\n"
      "  \"run_id\": \"run-1\",\n"
      "  \"decision\": \"approved\",\n"
      "  \"state\": \"pending\",\n"
      "  \"reviewer\": \"qa\",\n"
      "  \"rationale\": \"looks fine\",\n"
      "  \"timestamp\": \"2026-03-01T08:00:00+00:00\",\n"
      "  \"waiver_refs\": [\n"
      "    \"W-2026-001\"\n"
      "  ],\n"
      "  \"conditions\": []\n"
      "}",
      util::read_file(store_.signoffs_dir() / "S-2026-001.json"));
  EXPECT_EQ(SignoffState::PENDING, store_.get_current_state("run-1"));

  // The decision must be in lower case, and a refused create leaves no record: the list still
  // holds one.
  expect_error<InvalidValueError>(
      [&] {
        store_.create(
            {.run_id = "run-1", .decision = "APPROVED", .reviewer = "qa"});
      },
      "Invalid decision: APPROVED. Must be approved, rejected, or deferred");
  EXPECT_EQ(1u, store_.list_all().size());
}

TEST_F(SignoffStoreTest, IdentifiersRunPerYearAcrossRunsAndSkippedFiles) {
  dir_.write(".tarven/signoffs/S-2025-004.json",
             R"({"signoff_id": "S-2025-004"})");
  dir_.write(".tarven/signoffs/S-2026-011.json",
             R"({"signoff_id": "S-2026-011"})");
  // This text cannot be parsed, so its number can only come from the file name. It counts all the
  // same: 20 is the highest number, and the next id is 021.
  dir_.write(".tarven/signoffs/S-2026-020.json", "{broken");
  EXPECT_EQ("S-2026-021",
            store_.create({.run_id = "a", .decision = "deferred"}).signoff_id);
  // Numbers are shared between runs, so run b goes on from the 021 of run a.
  EXPECT_EQ("S-2026-022", move("b", SignoffState::APPROVED).signoff_id);
  EXPECT_EQ("{broken",
            util::read_file(store_.signoffs_dir() / "S-2026-020.json"));
}

TEST_F(SignoffStoreTest, WalksTheStateMachineWithDerivedDecisions) {
  // A run without records has no state, yet its first move is checked as if from pending, which is
  // why the message below names pending twice.
  EXPECT_FALSE(store_.get_current_state("run-1").has_value());
  expect_error<SignoffStateError>([&] { move("run-1", SignoffState::PENDING); },
                                  "Invalid transition: pending \u2192 pending");
  expect_error<SignoffStateError>([&] { move("run-1", SignoffState::LOCKED); },
                                  "Invalid transition: pending \u2192 locked");
  EXPECT_TRUE(store_.list_all().empty());
  EXPECT_FALSE(fs::exists(store_.signoffs_dir()));

  struct Step {
    SignoffState to;
    SignoffDecision decision;
  };
  // The caller gives no decision; it follows from the target state. PENDING is reached once from
  // DEFERRED and once from REWORK, and gives DEFERRED both times, so the earlier state has no part
  // in it.
  const Step steps[] = {{SignoffState::DEFERRED, SignoffDecision::DEFERRED},
                        {SignoffState::PENDING, SignoffDecision::DEFERRED},
                        {SignoffState::REJECTED, SignoffDecision::REJECTED},
                        {SignoffState::REWORK, SignoffDecision::REJECTED},
                        {SignoffState::PENDING, SignoffDecision::DEFERRED},
                        {SignoffState::APPROVED, SignoffDecision::APPROVED}};
  for (const Step& step : steps) {
    SCOPED_TRACE(to_string(step.to));
    const SignoffRecord record = move("run-1", step.to);
    EXPECT_EQ(step.to, record.state);
    EXPECT_EQ(step.decision, record.decision);
    EXPECT_EQ(step.to, store_.get_current_state("run-1"));
  }
  // lock is called without the move helper, so the clock must be advanced here, or the lock would
  // tie with the approval and not count as the latest.
  now_ += std::chrono::seconds(1);
  const SignoffRecord locked = store_.lock("run-1", "lead", "released");
  EXPECT_EQ(SignoffDecision::APPROVED, locked.decision);
  EXPECT_EQ("released", stored(locked.signoff_id)["rationale"]);
  expect_error<SignoffStateError>([&] { move("run-1", SignoffState::REWORK); },
                                  "Invalid transition: locked \u2192 rework");
  EXPECT_EQ(7u, store_.get_by_run_id("run-1").size());

  // A new decision after a lock puts the run back to pending.
  now_ += std::chrono::seconds(1);
  // create does not go through the transition table, which has no move out of LOCKED.
  store_.create({.run_id = "run-1", .decision = "rejected", .reviewer = "qa"});
  EXPECT_EQ(SignoffState::PENDING, store_.get_current_state("run-1"));
}

TEST_F(SignoffStoreTest, DeferredCannotBeApprovedDirectly) {
  // For a run without records the move to APPROVED would be allowed, so the refusal shows that the
  // starting state was read from this record.
  move("run-1", SignoffState::DEFERRED);
  expect_error<SignoffStateError>(
      [&] { move("run-1", SignoffState::APPROVED); },
      "Invalid transition: deferred \u2192 approved");
}

TEST_F(SignoffStoreTest, LatestRecordIsTheGreatestTimestampText) {
  // Writes the file past the store, so that id, state and timestamp can be chosen freely; a null
  // timestamp leaves the key out.
  const auto write = [&](const char* id, const char* run, const char* state,
                         const char* timestamp) {
    Json map = {{"signoff_id", id}, {"run_id", run}, {"state", state}};
    if (timestamp) map["timestamp"] = timestamp;
    dir_.write(std::string(".tarven/signoffs/") + id + ".json", map.dump());
  };
  // After the seconds comes a point in one text and a plus in the other, and the point is the
  // greater character, so the fraction wins. Records 001 and 003 tie, and the lower id is taken.
  write("S-2026-001", "run-1", "approved", "2026-03-01T09:00:00.000001+00:00");
  write("S-2026-002", "run-1", "rejected", "2026-03-01T09:00:00+00:00");
  write("S-2026-003", "run-1", "deferred", "2026-03-01T09:00:00.000001+00:00");
  write("S-2026-004", "run-2", "locked", "2027-01-01T00:00:00+00:00");
  EXPECT_EQ("S-2026-001", store_.get_latest_for_run("run-1")->signoff_id);
  EXPECT_EQ(SignoffState::APPROVED, store_.get_current_state("run-1"));
  EXPECT_EQ(SignoffState::LOCKED, store_.get_current_state("run-2"));
  EXPECT_FALSE(store_.get_latest_for_run("run").has_value());

  // Without a timestamp a record reads with the time of reading: the latest.
  now_ = util::from_utc_parts({.year = 2026, .month = 6, .day = 1});
  // The clock now stands past the March timestamps. At the fixture's 08:00 this record would be
  // dated before them and would not be the latest.
  write("S-2026-000", "run-1", "rework", nullptr);
  EXPECT_EQ("S-2026-000", store_.get_latest_for_run("run-1")->signoff_id);
}

}  // namespace
}  // namespace tarven::signoff
