/*
 * Drives the sign-off service on a temporary project and checks its answers, its stored records
 * and the audit lines it leaves. The fixture saves one run first, because the service refuses
 * sign-offs for runs it cannot find. An accepted action leaves an attempt line and a success line,
 * a refusal found before the attempt leaves none, and one found after it leaves the attempt alone.
 * Later tests cover records that outlive their run, locking, and an audit log that cannot be
 * written.
 */
#include "app/signoff_service.h"

#include <gtest/gtest.h>

#include "support/audit_lines.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using testing::audit_lines;
using testing::expect_error;
using Lines = std::vector<std::string>;

// Members are built in the order they are declared, and the service takes the folder and the
// clock, so dir_, now_ and clock_ must stay ahead of service_.
class SignoffServiceTest : public ::testing::Test {
 protected:
  SignoffServiceTest()
      : now_(util::from_utc_parts(
            {.year = 2026, .month = 3, .day = 1, .hour = 8})),
        clock_([this] {
          // Each reading moves time on by a microsecond, so no two events or records made through
          // this clock share a timestamp.
          now_ += std::chrono::microseconds(1);
          return now_;
        }),
        service_(dir_.path(), clock_) {
    Json artifact = {{"score", 72}, {"violations", Json::array()}};
    // A second store over the same folder puts the run on disk, where the service then has to find
    // it.
    run_id_ = state::StateStore(dir_.path(), clock_).save_run(artifact);
  }

  testing::TempDir dir_;
  util::TimePoint now_;
  util::Clock clock_;
  SignoffService service_;
  std::string run_id_;
};

TEST_F(SignoffServiceTest, CreateLowerCasesTheDecisionAndAuditsBoth) {
  const Json created =
      service_.create_signoff({.run_id = run_id_,
                               .decision = "APPROVED",
                               .reviewer = "lead",
                               .rationale = "waivers reviewed",
                               .waiver_refs = {{"W-2026-001"}}});
  // Collects the keys in the order the answer yields them, so the comparison pins their order as
  // well as their names.
  Lines keys;
  for (const auto& [key, value] : created.items()) keys.push_back(key);
  EXPECT_EQ((Lines{"signoff_id", "run_id", "decision", "state", "reviewer",
                   "timestamp"}),
            keys);
  EXPECT_EQ("S-2026-001", created["signoff_id"]);
  EXPECT_EQ("approved", created["decision"]);
  EXPECT_EQ("pending", created["state"]);
  // The attempt records the request as it was typed, APPROVED, and the success the value that was
  // stored, approved. The success context names no reviewer, so its actor falls back to system.
  EXPECT_EQ((Lines{"signoff.create_signoff.attempt | lead | {\"run_id\":\"" +
                       run_id_ +
                       "\",\"decision\":\"APPROVED\",\"reviewer\":\"lead\"}",
                   "signoff.create_signoff.success | system | "
                   "{\"signoff_id\":\"S-2026-001\",\"run_id\":\"" +
                       run_id_ + "\",\"decision\":\"approved\"}"}),
            audit_lines(dir_.path()));
  // The answer does not include the waiver references, so they are checked in the file itself.
  const Json stored = util::parse_json(util::read_file(
      dir_.path() / ".tarven" / "signoffs" / "S-2026-001.json"));
  EXPECT_EQ(Json::array({"W-2026-001"}), stored["waiver_refs"]);
}

TEST_F(SignoffServiceTest, RefusalsBeforeTheAttemptLeaveNoEvent) {
  // A missing run is a look-up that failed (404 over HTTP), a bad decision or
  // state a refused value (400); the route relies on the two kinds.
  struct Case {
    std::function<void()> call;
    std::string message;
    bool not_found;
  };
  // Identifiers holding path parts, such as "../runs/x" and "..", are reported as missing runs and
  // not as bad values. Case matters differently for the two inputs: a decision may be written
  // APPROVED, but a target state must match exactly, so Approved and LOCKED are refused.
  const Case cases[] = {
      {[&] {
         service_.create_signoff(
             {.run_id = "run-missing", .decision = "approved"});
       },
       "Run not found: run-missing", true},
      {[&] {
         service_.create_signoff(
             {.run_id = "../runs/x", .decision = "approved"});
       },
       "Run not found: ../runs/x", true},
      {[&] { service_.create_signoff({.run_id = run_id_, .decision = "maybe"}); },
       "Invalid decision: maybe. Must be approved, rejected, or deferred",
       false},
      {[&] { service_.get_signoff_status("run-missing"); },
       "Run not found: run-missing", true},
      {[&] { service_.get_signoff_status(".."); }, "Run not found: ..", true},
      {[&] {
         service_.transition_state(
             {.run_id = "run-missing", .to_state = "approved"});
       },
       "Run not found: run-missing", true},
      {[&] {
         service_.transition_state({.run_id = run_id_, .to_state = "Approved"});
       },
       "Invalid state: Approved", false},
      {[&] {
         service_.transition_state({.run_id = run_id_, .to_state = "LOCKED"});
       },
       "Invalid state: LOCKED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The exception type is a template argument and has to be fixed at compile time, so the flag
    // selects one of two calls.
    if (c.not_found)
      expect_error<NotFoundError>(c.call, c.message);
    else
      expect_error<InvalidValueError>(c.call, c.message);
  }
  // Checked once after all the cases: none of them may have left an audit line or a sign-off.
  EXPECT_TRUE(audit_lines(dir_.path()).empty());
  EXPECT_TRUE(service_.list_signoffs().empty());
}

TEST_F(SignoffServiceTest, StatusTellsWhetherARecordExists) {
  EXPECT_EQ(
      (Json{{"run_id", run_id_}, {"status", "NONE"}, {"signoff", nullptr}}),
      service_.get_signoff_status(run_id_));
  service_.create_signoff({.run_id = run_id_,
                           .decision = "rejected",
                           .reviewer = "lead",
                           .rationale = "R5 open"});
  const Json status = service_.get_signoff_status(run_id_);
  EXPECT_EQ("SIGNED", status["status"]);
  Lines keys;
  for (const auto& [key, value] : status["signoff"].items())
    keys.push_back(key);
  // The nested record leaves out run_id, which the outer object already has, and adds the
  // rationale that the answer to a creation lacks.
  EXPECT_EQ((Lines{"signoff_id", "decision", "state", "reviewer", "timestamp",
                   "rationale"}),
            keys);
  EXPECT_EQ("rejected", status["signoff"]["decision"]);
  EXPECT_EQ("R5 open", status["signoff"]["rationale"]);

  // Records outlive their run, but a deleted run has no status.
  ASSERT_TRUE(state::StateStore(dir_.path(), clock_).delete_run(run_id_));
  expect_error<NotFoundError>([&] { service_.get_signoff_status(run_id_); },
                              "Run not found: " + run_id_);
  EXPECT_EQ(1u, service_.list_signoffs().size());
}

TEST_F(SignoffServiceTest, TransitionsAndLocking) {
  // No sign-off exists yet, so a transition can itself create the first record, S-2026-001.
  const Json approved = service_.transition_state(
      {.run_id = run_id_, .to_state = "approved", .reviewer = "lead"});
  EXPECT_EQ("approved", approved["state"]);
  // Locking is a transition to locked: it is audited under transition_state and writes a second
  // record, S-2026-002, while the decision stays approved.
  const Json locked = service_.lock_approval(run_id_, "lead", "released");
  EXPECT_EQ("locked", locked["state"]);
  EXPECT_EQ("approved", locked["decision"]);
  // The refusal depends on the current state and comes after the attempt has been audited. That is
  // why the events below end in an attempt with no success: two full pairs and one single line,
  // five in all.
  expect_error<signoff::SignoffStateError>(
      [&] { service_.lock_approval(run_id_, "lead"); },
      "Invalid transition: locked \u2192 locked");

  const Lines events = audit_lines(dir_.path());
  const std::string run = "\"run_id\":\"" + run_id_ + "\"";
  EXPECT_EQ((Lines{"signoff.transition_state.attempt | lead | {" + run +
                       ",\"to_state\":\"approved\",\"reviewer\":\"lead\"}",
                   "signoff.transition_state.success | system | "
                   "{\"signoff_id\":\"S-2026-001\",\"to_state\":\"approved\"}",
                   "signoff.transition_state.attempt | lead | {" + run +
                       ",\"to_state\":\"locked\",\"reviewer\":\"lead\"}",
                   "signoff.transition_state.success | system | "
                   "{\"signoff_id\":\"S-2026-002\",\"to_state\":\"locked\"}",
                   "signoff.transition_state.attempt | lead | {" + run +
                       ",\"to_state\":\"locked\",\"reviewer\":\"lead\"}"}),
            events);

  const Json listed = service_.list_signoffs();
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ("released", listed[1]["rationale"]);
  EXPECT_EQ(7u, listed[1].size());
}

TEST_F(SignoffServiceTest, ListOnAFreshProjectCreatesNothing) {
  // The fixture's own folder already holds a saved run, so only a separate, untouched folder can
  // show that listing creates nothing.
  testing::TempDir fresh;
  SignoffService service(fresh.path());
  EXPECT_EQ(Json::array(), service.list_signoffs());
  EXPECT_FALSE(fs::exists(fresh.path() / ".tarven"));
}

TEST_F(SignoffServiceTest, HooksPickTheirActorsAndSurviveAuditFailure) {
  // An empty reviewer is kept as an empty actor, and only a missing one becomes unknown. The hook
  // after the action uses a reviewer too if its context has one.
  service_._pre_action_hook("x", Json::parse(R"({"reviewer": ""})"));
  service_._pre_action_hook("x", Json::object());
  service_._post_action_hook("x", Json::parse(R"({"reviewer": "lead"})"));
  EXPECT_EQ((Lines{R"(signoff.x.attempt |  | {"reviewer":""})",
                   R"(signoff.x.attempt | unknown | {})",
                   R"(signoff.x.success | lead | {"reviewer":"lead"})"}),
            audit_lines(dir_.path()));

  fs::remove(dir_.path() / ".tarven" / "audit.jsonl");
  // A folder in place of the log file makes each append fail. The file written by the hooks above
  // has to be removed first, or the folder could not be created.
  fs::create_directories(dir_.path() / ".tarven" / "audit.jsonl");
  const fs::path log = dir_.path() / "tarven.log";
  util::log_to_file(log);
  SignoffService service(dir_.path(), clock_);
  const Json created =
      service.create_signoff({.run_id = run_id_, .decision = "deferred"});
  // Logging goes back to stderr before the log is read, so later tests do not write into this
  // temporary folder.
  util::log_to_stderr();
  // The sign-off must succeed although both audit writes failed; each failure leaves only a
  // warning in the log.
  EXPECT_EQ("deferred", created["decision"]);
  const std::string text = util::read_file(log);
  EXPECT_NE(std::string::npos,
            text.find("Audit log write failed for pre-hook: create_signoff\n"));
  EXPECT_NE(std::string::npos, text.find("Audit log write failed for "
                                         "post-hook: create_signoff\n"));
}

}  // namespace
}  // namespace tarven::app
