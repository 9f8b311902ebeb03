/*
 * Tests who may approve a run or a waiver, and when an earlier approval no longer covers a later
 * run. The fixture files two runs in a temporary project; tests then add configuration, waivers
 * and traces on disk and go through the waiver and sign-off services, which read them from there.
 * A trace has to be written before the sign-off, because the sign-off takes its waiver references
 * from it. The comparison of signed inputs is also tested on plain records, without any files.
 */
#include "app/approvals.h"

#include <gtest/gtest.h>

#include "app/signoff_service.h"
#include "app/waiver_service.h"
#include "state/store.h"
#include "support/audit_lines.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using testing::audit_lines;
using testing::expect_error;
using Hashes = std::map<std::string, std::string>;

// A project with two runs on one baseline, the second on a changed BOM, and
// the first run's trace naming the waiver it applied.
class ApprovalsTest : public ::testing::Test {
 protected:
  // Time starts at a fixed moment in 2026, which is the year in expected ids such as S-2026-001.
  ApprovalsTest()
      : now_(util::from_utc_parts(
            {.year = 2026, .month = 3, .day = 1, .hour = 8})),
        clock_([this] {
          // Each reading moves time on by a second, so no two stamps are equal and later records
          // sort later. The first reading gives 08:00:01.
          now_ += std::chrono::seconds(1);
          return now_;
        }) {
    // The order matters: second_ has to be the later run of the baseline.
    first_ = file_run("aa");
    second_ = file_run("bb");
  }

  // Files a run whose BOM has the given digest and returns the run's id. Runs made with different
  // digests stand for a BOM that was edited between checks.
  std::string file_run(const std::string& bom_digest) {
    state::StateStore store(dir_.path(), clock_);
    const state::TextMap hashes{{"bom", bom_digest}};
    // The explicit id keeps both runs on one baseline although their BOM hashes differ.
    const std::string baseline = store.resolve_baseline(
        {.explicit_id = "B-REL", .project_id = "board", .input_hashes = hashes});
    // The artifact also lists a config hash, "cc" in every run, which is not among the hashes
    // given to save_run. A sign-off that pins both must therefore have read the artifact.
    Json artifact = {{"project", {{"name", "board"}}},
                     {"inputs",
                      {{"bom", {{"path", "bom.csv"}, {"sha256", bom_digest}}},
                       {"config", {{"path", ".tarven.yml"}, {"sha256", "cc"}}}}},
                     {"violations", Json::array()}};
    return store.save_run(artifact, {.project_id = "board",
                                     .baseline_id = baseline,
                                     .input_hashes = hashes});
  }

  // The text goes directly under the governance key, so the caller has to indent it by two spaces.
  void write_config(const std::string& governance) {
    dir_.write(".tarven.yml",
               "project:\n  name: board\ngovernance:\n" + governance);
  }

  // The run's trace applies waiver W-2026-001.
  void apply_waiver(const std::string& run_id) {
    // The file name ties the trace to its run. Only the waiver's id is written, and the waiver
    // itself need not exist for a sign-off to refer to it.
    dir_.write(".tarven/audit/" + run_id + "_decision_trace.json",
               R"({"trace": [{"step": "waiver_application", "output_state":
                   {"matched_waiver_ids": ["W-2026-001"]}}]})");
  }

  // Reads the file on disk rather than the service's return value, so the tests see what was
  // really kept.
  Json stored_signoff(const std::string& id) const {
    return util::parse_json(
        util::read_file(dir_.path() / ".tarven" / "signoffs" / (id + ".json")));
  }

  testing::TempDir dir_;
  // now_ and clock_ come before the run ids because members are initialised in this order and
  // filing a run reads the clock.
  util::TimePoint now_;
  util::Clock clock_;
  std::string first_;
  std::string second_;
};

TEST_F(ApprovalsTest, SignoffIsPinnedToItsRunsInputsAndWaivers) {
  apply_waiver(first_);
  SignoffService(dir_.path(), clock_)
      .create_signoff(
          {.run_id = first_, .decision = "approved", .reviewer = "lead"});
  const Json stored = stored_signoff("S-2026-001");
  // Collecting the keys in a list checks their order in the file as well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored.items()) keys.push_back(key);
  EXPECT_EQ(
      (std::vector<std::string>{"signoff_id", "run_id", "decision", "state",
                                "reviewer", "rationale", "timestamp",
                                "waiver_refs", "conditions", "input_hashes"}),
      keys);
  EXPECT_EQ(Json::array({"W-2026-001"}), stored["waiver_refs"]);
  EXPECT_EQ((Json{{"bom", "aa"}, {"config", "cc"}}), stored["input_hashes"]);

  // The later run of the baseline, on another BOM, does not inherit it.
  const auto changed = signed_inputs_changed(dir_.path(), second_);
  // Asserted because the result is dereferenced next.
  ASSERT_TRUE(changed.has_value());
  // Only the BOM went from "aa" to "bb"; the config hash is "cc" in both runs and so is not named.
  EXPECT_EQ((Json{{"message", "signed-off inputs changed since sign-off"},
                  {"signoff_id", "S-2026-001"},
                  {"signed_run_id", first_},
                  {"changed_inputs", {"bom"}}}),
            changed->to_dict());
  // The signed run itself has nothing to report, and an unknown run gives an empty result rather
  // than an error.
  EXPECT_FALSE(signed_inputs_changed(dir_.path(), first_).has_value());
  EXPECT_FALSE(signed_inputs_changed(dir_.path(), "run-missing").has_value());

  // A check compares the record it has just filed, not read back, and
  // comes to the same answer.
  const auto filed = [&](const std::string& run_id) {
    return models::run_artifact_from_json(
        *state::StateStore(dir_.path()).get_run(run_id));
  };
  EXPECT_EQ(changed, signed_inputs_changed(dir_.path(), filed(second_)));
  EXPECT_FALSE(signed_inputs_changed(dir_.path(), filed(first_)).has_value());
}

TEST(CompareSignedInputs, ComparesWithTheLatestApprovingPinnedSignoff) {
  using signoff::SignoffDecision;
  // Builds a record with just the fields the comparison needs. The times are plain strings such as
  // "t1" and "t2", which order as text.
  const auto record = [](std::string id, std::string run,
                         SignoffDecision decision, std::string at,
                         Hashes hashes) {
    return signoff::SignoffRecord{.signoff_id = id,
                                  .run_id = run,
                                  .decision = decision,
                                  .timestamp = at,
                                  .input_hashes = hashes};
  };
  const Hashes run_inputs{{"bom", "b2"}, {"fmea", "f1"}};
  struct Case {
    const char* name;
    std::vector<signoff::SignoffRecord> signoffs;
    // Empty means that nothing is reported; otherwise these are the names of the inputs that
    // differ.
    std::optional<std::vector<std::string>> changed;
  };
  // For "changed and missing inputs", the sign-off pinned bom as b1 while the run has b2, and it
  // pinned no fmea at all, so both are named. A record with no hashes is different: it pins
  // nothing, so it is skipped instead of reporting every input. In the last case S-2 at t2 stands
  // before S-1 at t1, so picking by position would wrongly report a change.
  const Case cases[] = {
      {"no sign-off", {}, std::nullopt},
      {"same inputs",
       {record("S-1", "r1", SignoffDecision::APPROVED, "t1", run_inputs)},
       std::nullopt},
      {"a record from before pinning",
       {record("S-1", "r1", SignoffDecision::APPROVED, "t1", {})},
       std::nullopt},
      {"a rejection approves nothing",
       {record("S-1", "r1", SignoffDecision::REJECTED, "t1", {{"bom", "b1"}})},
       std::nullopt},
      {"the run's own sign-off",
       {record("S-1", "run", SignoffDecision::APPROVED, "t1", {{"bom", "b1"}})},
       std::nullopt},
      {"changed and missing inputs",
       {record("S-1", "r1", SignoffDecision::APPROVED, "t1", {{"bom", "b1"}})},
       std::vector<std::string>{"bom", "fmea"}},
      {"the latest one counts",
       {record("S-2", "r2", SignoffDecision::APPROVED, "t2", run_inputs),
        record("S-1", "r1", SignoffDecision::APPROVED, "t1", {{"bom", "b1"}})},
       std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = compare_signed_inputs("run", run_inputs, c.signoffs);
    // Both sides must agree on having a value before the next line dereferences them.
    ASSERT_EQ(c.changed.has_value(), found.has_value());
    if (found) EXPECT_EQ(*c.changed, found->changed_inputs);
  }
}

TEST_F(ApprovalsTest, RosterRefusesOtherNamesAndWritesNothing) {
  write_config("  approvers: [Ana Ruiz, ben]\n");
  // Taken after the fixture has filed its runs, so the later comparison shows that refused
  // attempts add no line.
  const auto before = audit_lines(dir_.path());
  expect_error<ApprovalRefused>(
      [&] {
        WaiverService(dir_.path(), clock_)
            .create_waiver({.check_id = "COVERAGE_GAP",
                            .entity_id = "R1",
                            .approved_by = "eve",
                            .rationale = "ok"});
      },
      "eve is not on the approver roster of this project "
      "(governance.approvers in .tarven.yml)");
  // The roster covers every decision, so even a rejection by an unlisted name is refused.
  expect_error<ApprovalRefused>(
      [&] {
        SignoffService(dir_.path(), clock_)
            .create_signoff(
                {.run_id = first_, .decision = "rejected", .reviewer = "eve"});
      },
      "eve is not on the approver roster of this project "
      "(governance.approvers in .tarven.yml)");
  EXPECT_EQ(before, audit_lines(dir_.path()));
  // The missing folders show that the refusal comes before any storage is set up.
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven" / "waivers"));
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven" / "signoffs"));

  // A listed name in another case is the same approver.
  EXPECT_EQ("active", WaiverService(dir_.path(), clock_)
                          .create_waiver({.check_id = "COVERAGE_GAP",
                                          .entity_id = "R1",
                                          .approved_by = "ana ruiz",
                                          .rationale = "ok"})["state"]);
}

TEST_F(ApprovalsTest, TwoPersonRuleRefusesTheWaiversApproverAsSigner) {
  // No approvers are listed here, so the roster does not stand in the way and only the two-person
  // rule can refuse.
  write_config("  two_person_checks: [COVERAGE_GAP]\n");
  // As the project's first waiver this becomes W-2026-001, the id that apply_waiver writes into
  // the trace.
  WaiverService(dir_.path(), clock_)
      .create_waiver({.check_id = "COVERAGE_GAP",
                      .entity_id = "R1",
                      .approved_by = "Ana",
                      .rationale = "ok"});
  apply_waiver(first_);
  SignoffService signoffs(dir_.path(), clock_);
  expect_error<ApprovalRefused>(
      [&] {
        // Spaces and case do not make another person: " ana " is matched to "Ana", and the message
        // shows the name as the waiver has it.
        signoffs.create_signoff(
            {.run_id = first_, .decision = "approved", .reviewer = " ana "});
      },
      "Two-person rule for COVERAGE_GAP: Ana approved waiver W-2026-001 "
      "applied to " +
          first_ + ", so its sign-off must come from someone else");
  // A state transition is a second way to approve a run, so it has to meet the same rule.
  expect_error<ApprovalRefused>(
      [&] {
        signoffs.transition_state(
            {.run_id = first_, .to_state = "approved", .reviewer = "Ana"});
      },
      "Two-person rule for COVERAGE_GAP: Ana approved waiver W-2026-001 "
      "applied to " +
          first_ + ", so its sign-off must come from someone else");
  // Sending it back is no approval; another person may approve.
  EXPECT_EQ("rejected",
            signoffs.create_signoff({.run_id = first_,
                                     .decision = "rejected",
                                     .reviewer = "Ana"})["decision"]);
  // The earlier rejection of the same run does not stand in the way of this approval.
  EXPECT_EQ("approved",
            signoffs.create_signoff({.run_id = first_,
                                     .decision = "approved",
                                     .reviewer = "Ben"})["decision"]);
}

TEST_F(ApprovalsTest, AnUnreadableConfigurationBlocksApprovals) {
  // A list where a mapping is needed. Its only entry is the reviewer's own name, yet the approval
  // fails: a roster that cannot be read is an error and is not taken as having no roster.
  dir_.write(".tarven.yml", "governance: [ana]\n");
  expect_error<std::invalid_argument>(
      [&] {
        SignoffService(dir_.path(), clock_)
            .create_signoff(
                {.run_id = first_, .decision = "approved", .reviewer = "ana"});
      },
      "Cannot read the approver roster: Config section 'governance' must be a "
      "mapping, got list");
}

}  // namespace
}  // namespace tarven::app
