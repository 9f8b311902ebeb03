/*
 * Follows a waiver whose evidence, the board data of the part it covers, changes after approval.
 * The waiver stores a digest, each gate check compares it with the current data, and a difference
 * is reported in the outcome, the JSON answer and the saved run record without cancelling the
 * waiver. Someone on the approver roster can then re-confirm it, which replaces the digest and
 * ends the report. Waivers that do not cover one single entity store no evidence and cannot be
 * re-confirmed.
 */
#include "app/waived_evidence.h"

#include <gtest/gtest.h>

#include "app/gate_check.h"
#include "app/history_service.h"
#include "app/waiver_service.h"
#include "support/audit_lines.h"
#include "support/board_project.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"
#include "util/log.h"

namespace tarven::app {
namespace {
using testing::expect_error;

using testing::board_clock;
const std::string& kBom = testing::BOARD_BOM;

// R9 has no FMEA row; its waiver is approved on the BOM as first written.
class WaivedEvidenceTest : public ::testing::Test {
 protected:
  // The roster holds two names so that one person can approve and another re-confirm. The waiver
  // is created here, before a test touches the BOM, so its digest belongs to the data as first
  // written.
  WaivedEvidenceTest() {
    util::log_silence(true);
    testing::write_board_project(dir_,
                                 "governance:\n  approvers: [q.lead, chief]\n");
    WaiverService(dir_.path(), board_clock(1))
        .create_waiver({.check_id = "COVERAGE_GAP",
                        .entity_id = "R9",
                        .approved_by = "q.lead",
                        .rationale = "Zero-ohm link"});
  }
  ~WaivedEvidenceTest() override { util::log_silence(false); }

  Json stored_waiver() const {
    return util::parse_json(util::read_file(dir_.path() / ".tarven" /
                                            "waivers" / "W-2026-001.json"));
  }
  // Later calls pass a higher second than earlier ones, so checks and waiver changes lie in order
  // after the approval at second 1.
  GateCheckOutcome check(int second) {
    return run_gate_check_full(dir_.path(), {.clock = board_clock(second)});
  }

  testing::TempDir dir_;
};

TEST_F(WaivedEvidenceTest, AChangedRowFlagsTheWaiverUntilReconfirmed) {
  const std::string approved = stored_waiver()["evidence_digest"];
  EXPECT_EQ(64u, approved.size());

  GateCheckOutcome unchanged = check(2);
  EXPECT_TRUE(unchanged.waived_evidence_changed.empty());
  // With nothing changed, the key is left out of the answer altogether and is not an empty list.
  EXPECT_FALSE(to_json(unchanged).contains("waived_evidence_changed"));

  // Works on a copy, as kBom is shared, and swaps the five characters "R9,0R" for "R9,10k": the
  // same part with another value.
  dir_.write("bom.csv",
             std::string(kBom).replace(kBom.find("R9,0R"), 5, "R9,10k"));
  GateCheckOutcome changed = check(3);
  // The waiver still applies as recorded; the record says it needs a look.
  EXPECT_EQ(models::GateVerdict::CONDITIONAL, changed.gate_verdict.verdict);
  const Json answer = to_json(changed);
  ASSERT_EQ(1u, changed.waived_evidence_changed.size());
  const ChangedEvidence& c = changed.waived_evidence_changed[0];
  EXPECT_EQ("W-2026-001", c.waiver_id);
  EXPECT_EQ("R9", c.entity_id);
  EXPECT_EQ(approved, c.approved_digest);
  EXPECT_EQ(c.to_dict(), answer["waived_evidence_changed"][0]);
  const std::string run_id = changed.run_id;
  const Json record = HistoryService(dir_.path()).get_run_record(run_id);
  EXPECT_EQ(answer["waived_evidence_changed"],
            record["waived_evidence_changed"]);

  // Neither refusal below may add an audit line. The second one uses chief, who is on the roster,
  // so that the unknown waiver is the only reason left to refuse.
  const auto before = testing::audit_lines(dir_.path()).size();
  WaiverService waivers(dir_.path(), board_clock(4));
  expect_error<ApprovalRefused>(
      [&] { waivers.reconfirm_evidence("W-2026-001", "eve"); },
      "eve is not on the approver roster of this project "
      "(governance.approvers in .tarven.yml)");
  expect_error<WaiverNotFound>(
      [&] { waivers.reconfirm_evidence("W-2026-404", "chief"); },
      "Waiver not found: W-2026-404");
  EXPECT_EQ(before, testing::audit_lines(dir_.path()).size());

  waivers.reconfirm_evidence("W-2026-001", "chief");
  const auto lines = testing::audit_lines(dir_.path());
  ASSERT_EQ(before + 2, lines.size());
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix and leaves the rest of the line open.
  EXPECT_EQ(0u, lines[before].rfind(
                    "waiver.reconfirm_evidence.attempt | chief | ", 0));
  EXPECT_EQ(0u, lines[before + 1].rfind(
                    "waiver.reconfirm_evidence.success | system | ", 0));
  const Json stored = stored_waiver();
  // Re-confirming stores exactly the digest the check reported as current, along with who
  // confirmed it. The original rationale stays.
  EXPECT_EQ(c.current_digest, stored["evidence_digest"]);
  EXPECT_EQ("chief", stored["evidence_confirmed_by"]);
  EXPECT_EQ("Zero-ohm link", stored["rationale"]);

  EXPECT_TRUE(check(5).waived_evidence_changed.empty());
}

TEST_F(WaivedEvidenceTest, OnlyWaiversOfOneEntityRecordEvidence) {
  WaiverService waivers(dir_.path(), board_clock(2));
  waivers.create_waiver({.check_id = "COVERAGE_GAP",
                         .approved_by = "q.lead",
                         .rationale = "every part"});
  waivers.create_waiver({.check_id = "ORPHAN_FMEA",
                         .entity_id = "X1",
                         .approved_by = "q.lead",
                         .rationale = "project",
                         .scope = "project"});
  // The first of these waivers names no entity; the second names X1 but has project scope, and
  // that alone is enough for no evidence to be recorded. Both files therefore hold the same ten
  // fields.
  for (const char* id : {"W-2026-002", "W-2026-003"}) {
    SCOPED_TRACE(id);
    const Json stored = util::parse_json(util::read_file(
        dir_.path() / ".tarven" / "waivers" / (std::string(id) + ".json")));
    EXPECT_EQ(10u, stored.size());
  }
  expect_error<std::invalid_argument>(
      [&] { waivers.reconfirm_evidence("W-2026-002", "chief"); },
      "Waiver W-2026-002 covers no single entity, so it has no evidence to "
      "re-confirm");
}

}  // namespace
}  // namespace tarven::app
