/*
 * Drives the waiver service on a temporary project through creating, revoking, listing and single
 * look-ups, comparing exact answers and audit lines. A request is checked in two stages: missing
 * required fields are refused before anything is written, while a bad rationale, approver or scope
 * is refused after the attempt has been audited. The clock stands still until a test moves it,
 * which is how a waiver is made to expire. The last tests call the audit hooks directly and show
 * that a failing audit log does not stop a waiver.
 */
#include "app/waiver_service.h"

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

class WaiverServiceTest : public ::testing::Test {
 protected:
  // The clock reads now_ again at each call, so a test moves the service's time just by changing
  // the member. For that reason now_ is declared before the service that uses it.
  WaiverServiceTest()
      : now_(util::from_utc_parts(
            {.year = 2026, .month = 3, .day = 1, .hour = 8})),
        service_(dir_.path(), [this] { return now_; }) {}

  fs::path waiver_file(const std::string& id) const {
    return dir_.path() / ".tarven" / "waivers" / (id + ".json");
  }
  Json create(const std::string& entity, const std::string& approver = "qa") {
    return service_.create_waiver({.check_id = "COVERAGE_GAP",
                                   .entity_id = entity,
                                   .approved_by = approver,
                                   .rationale = "accepted for prototype"});
  }

  testing::TempDir dir_;
  util::TimePoint now_;
  WaiverService service_;
};

TEST_F(WaiverServiceTest, CreateFramesTheWaiverWithTwoEvents) {
  const Json created = create("R5");
  // Comparing the rendered text fixes the order of the keys as well as their values.
  EXPECT_EQ(
      R"({"waiver_id":"W-2026-001","check_id":"COVERAGE_GAP","entity":"R5",)"
      R"("state":"active","approved_by":"qa",)"
      R"("created_at":"2026-03-01T08:00:00+00:00"})",
      util::render_compact(created));
  EXPECT_EQ(
      (Lines{
          R"(waiver.create_waiver.attempt | qa | {"check_id":"COVERAGE_GAP","entity_id":"R5","approved_by":"qa"})",
          R"(waiver.create_waiver.success | system | {"waiver_id":"W-2026-001","check_id":"COVERAGE_GAP"})"}),
      audit_lines(dir_.path()));
  EXPECT_TRUE(fs::exists(waiver_file("W-2026-001")));
  EXPECT_TRUE(fs::exists(dir_.path() / ".tarven" / "manifest.json"));
}

TEST_F(WaiverServiceTest, RefusalsAndTheEventsTheyLeave) {
  // These two calls each lack one required field and fail in the first stage, so not even the
  // state folder is created.
  expect_error<InvalidValueError>(
      [&] { service_.create_waiver({.check_id = "COVERAGE_GAP"}); },
      "check_id and approved_by are required");
  expect_error<InvalidValueError>(
      [&] { service_.create_waiver({.approved_by = "qa"}); },
      "check_id and approved_by are required");
  EXPECT_TRUE(audit_lines(dir_.path()).empty());
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));

  expect_error<waiver::WaiverValidationError>(
      [&] {
        service_.create_waiver({.check_id = "COVERAGE_GAP",
                                .entity_id = "R5",
                                .approved_by = "qa"});
      },
      "rationale is required (why is this violation acceptable?)");
  // Two blanks are not empty, so this approver passes the first stage and is refused by the
  // validation. The attempt is already in the log by then, with the two blanks as its actor.
  expect_error<waiver::WaiverValidationError>(
      [&] {
        service_.create_waiver({.check_id = "COVERAGE_GAP",
                                .approved_by = "  ",
                                .rationale = "ok"});
      },
      "approved_by is required (who approved this waiver?)");
  expect_error<InvalidValueError>(
      [&] {
        service_.create_waiver({.check_id = "COVERAGE_GAP",
                                .approved_by = "qa",
                                .rationale = "ok",
                                .scope = "global"});
      },
      "Invalid scope: global. Must be 'entity', 'project', or 'baseline'.");
  // Three attempts and no success, one for each refusal of the second stage. An entity that was
  // not given is logged as null.
  EXPECT_EQ(
      (Lines{
          R"(waiver.create_waiver.attempt | qa | {"check_id":"COVERAGE_GAP","entity_id":"R5","approved_by":"qa"})",
          R"(waiver.create_waiver.attempt |    | {"check_id":"COVERAGE_GAP","entity_id":null,"approved_by":"  "})",
          R"(waiver.create_waiver.attempt | qa | {"check_id":"COVERAGE_GAP","entity_id":null,"approved_by":"qa"})"}),
      audit_lines(dir_.path()));
  // The audit log now exists, but a refused waiver must not leave even an empty waivers folder
  // behind.
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven" / "waivers"));
}

TEST_F(WaiverServiceTest, RevokeRecordsTheRevoker) {
  create("R5");
  const Json revoked = service_.revoke_waiver("W-2026-001", "lead", "obsolete");
  EXPECT_EQ("revoked", revoked["state"]);
  EXPECT_EQ(6u, revoked.size());
  // An unknown waiver is only noticed after the attempt is logged, so this call adds an attempt
  // without a success. An empty revoker is kept as the actor.
  expect_error<NotFoundError>([&] { service_.revoke_waiver("W-2026-404", ""); },
                              "Waiver not found: W-2026-404");
  const Lines events = audit_lines(dir_.path());
  // Two events from the creation, two from the revocation and one from the failed look-up. The
  // creation's pair is skipped in the comparison that follows, which would read past the end if
  // there were fewer than two.
  ASSERT_EQ(5u, events.size());
  EXPECT_EQ(
      (Lines{
          R"(waiver.revoke_waiver.attempt | lead | {"waiver_id":"W-2026-001","revoked_by":"lead"})",
          R"(waiver.revoke_waiver.success | system | {"waiver_id":"W-2026-001","status":"revoked"})",
          R"(waiver.revoke_waiver.attempt |  | {"waiver_id":"W-2026-404","revoked_by":""})"}),
      Lines(events.begin() + 2, events.end()));
}

TEST_F(WaiverServiceTest, ListShowsOnlyActiveWaiversGetShowsAny) {
  EXPECT_EQ(Json::array(), service_.list_waivers());
  EXPECT_FALSE(fs::exists(dir_.path() / ".tarven"));  // reading creates nothing

  create("R1");
  create("R2");
  service_.create_waiver({.check_id = "ORPHAN_FMEA",
                          .approved_by = "qa",
                          .rationale = "whole project",
                          .scope = "project"});
  // Expires at 08:30 while the clock still says 08:00, so it is active when created. Moving the
  // clock on by an hour to 09:00 lets it run out without anything being written to it.
  service_.create_waiver({.check_id = "ORPHAN_FMEA",
                          .approved_by = "qa",
                          .rationale = "short",
                          .expires_at = "2026-03-01T08:30:00Z"});
  service_.revoke_waiver("W-2026-002", "lead");
  now_ += std::chrono::hours(1);

  const Json listed = service_.list_waivers();
  // Four waivers exist, but 002 is revoked and 004 has expired, which leaves 001 and 003 in that
  // order.
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ(R"({"waiver_id":"W-2026-003","check_id":"ORPHAN_FMEA","entity":null,)"
            R"("state":"active","approved_by":"qa",)"
            R"("created_at":"2026-03-01T08:00:00+00:00","expires_at":null,)"
            R"("rationale":"whole project","scope":"project"})",
            util::render_compact(listed[1]));
  EXPECT_EQ("W-2026-001", listed[0]["waiver_id"]);

  const auto revoked = service_.get_waiver("W-2026-002");
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ("revoked", (*revoked)["state"]);
  // A single look-up answers with eight keys where a list entry has nine; scope is not among them.
  EXPECT_EQ(8u, revoked->size());
  EXPECT_FALSE(revoked->contains("scope"));
  EXPECT_EQ("expired", (*service_.get_waiver("W-2026-004"))["state"]);
  // An unknown identifier gives an empty result here, whereas revoking one throws.
  EXPECT_FALSE(service_.get_waiver("W-2026-404").has_value());
}

TEST_F(WaiverServiceTest, HooksPickTheirActors) {
  const auto ctx = [](const char* text) { return Json::parse(text); };
  // Before an action an empty approver is skipped in favour of the revoker, a given approver wins
  // over the revoker, and with neither the actor is unknown. After an action the approver is used
  // even when empty, and a revoker alone is ignored, which gives system.
  service_._pre_action_hook("x",
                            ctx(R"({"approved_by": "", "revoked_by": "rev"})"));
  service_._pre_action_hook(
      "x", ctx(R"({"approved_by": "app", "revoked_by": "rev"})"));
  service_._pre_action_hook("x", ctx(R"({})"));
  service_._post_action_hook("x", ctx(R"({"approved_by": ""})"));
  service_._post_action_hook("x", ctx(R"({"revoked_by": "rev"})"));
  EXPECT_EQ(
      (Lines{
          R"(waiver.x.attempt | rev | {"approved_by":"","revoked_by":"rev"})",
          R"(waiver.x.attempt | app | {"approved_by":"app","revoked_by":"rev"})",
          R"(waiver.x.attempt | unknown | {})",
          R"(waiver.x.success |  | {"approved_by":""})",
          R"(waiver.x.success | system | {"revoked_by":"rev"})"}),
      audit_lines(dir_.path()));
}

TEST_F(WaiverServiceTest, AuditFailureDoesNotStopTheWaiver) {
  // A folder where the log file belongs makes both audit writes fail, yet the waiver must be
  // created with its usual first identifier.
  fs::create_directories(dir_.path() / ".tarven" / "audit.jsonl");
  const fs::path log = dir_.path() / "tarven.log";
  util::log_to_file(log);
  const Json created = create("R1");
  // Switched back before the checks, so that a failing one cannot leave later tests logging into
  // this folder.
  util::log_to_stderr();
  EXPECT_EQ("W-2026-001", created["waiver_id"]);
  const std::string text = util::read_file(log);
  EXPECT_NE(std::string::npos,
            text.find("[WARNING] tarven.api.waiver_service: Audit log write "
                      "failed for pre-hook: create_waiver\n"));
  EXPECT_NE(std::string::npos,
            text.find("[WARNING] tarven.api.waiver_service: Audit log write "
                      "failed for post-hook: create_waiver\n"));
}

}  // namespace
}  // namespace tarven::app
