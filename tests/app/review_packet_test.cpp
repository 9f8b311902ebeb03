/*
 * Checks the packet that gathers a run's decision, inputs, findings, waivers, sign-offs, comments
 * and audit state, and the HTML made from it. The fixture builds a history whose order matters: a
 * first check, two waivers, a changed BOM, a second check, then a sign-off and a comment that need
 * the second run's id. The rising numbers given to board_clock set these steps apart in time. The
 * tests read packets of that history, and one files a third run on top.
 */
#include "app/review_packet.h"

#include <gtest/gtest.h>

#include "app/comment_service.h"
#include "app/gate_check.h"
#include "app/signoff_service.h"
#include "governance/audit.h"
#include "support/board_project.h"
#include "support/temp_dir.h"
#include "util/errors.h"
#include "util/log.h"
#include "waiver/store.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;

using testing::board_clock;
const std::string& kBom = testing::BOARD_BOM;

// Two checks of one board, the second after R9's and a new R10's missing
// rows were waived, then signed off and commented.
class ReviewPacketTest : public ::testing::Test {
 protected:
  ReviewPacketTest() {
    util::log_silence(true);
    testing::write_board_project(dir_);
    first_ = run_gate_check(dir_.path(), {.clock = board_clock(1)})["run_id"];
    // The order of creation gives the ids that the tests expect: W-2026-001 for R9 and W-2026-002
    // for R10.
    const waiver::WaiverStore waivers(dir_.path() / ".tarven" / "waivers",
                                      board_clock(2));
    waivers.create({.check_id = "COVERAGE_GAP",
                    .entity_id = "R9",
                    .rationale = "Zero-ohm <link>",
                    .approved_by = "q.lead"});
    waivers.create({.check_id = "COVERAGE_GAP",
                    .entity_id = "R10",
                    .rationale = "Pull-up, no failure mode",
                    .approved_by = "q.lead"});
    // R10 enters the BOM only now, after the first check and after its waiver. The second run
    // therefore sees its finding as new and already waived, while R9's persists.
    dir_.write("bom.csv", kBom + "R10,1k\n");
    second_ = run_gate_check(dir_.path(), {.clock = board_clock(3)})["run_id"];
    SignoffService(dir_.path(), board_clock(4))
        .create_signoff({.run_id = second_,
                         .decision = "approved",
                         .reviewer = "chief",
                         .rationale = "waiver reviewed"});
    CommentService(dir_.path(), board_clock(5))
        .create_comment({.target_type = "run",
                         .target_id = second_,
                         .author = "chief",
                         .body = "R10 added late",
                         .run_id = second_});
  }
  ~ReviewPacketTest() override { util::log_silence(false); }

  testing::TempDir dir_;
  std::string first_;
  std::string second_;
};

TEST_F(ReviewPacketTest, HoldsTheDecisionItsInputsAndTheRecord) {
  // Without a run id the latest run is taken, here the second.
  const reporters::ReviewPacket p = gather_review_packet(dir_.path());
  EXPECT_EQ(second_, p.run_id);
  EXPECT_EQ("regulator-board", p.project_name);
  EXPECT_EQ("REL-1", p.baseline_id);
  // The decided verdict and the one from the score differ in this run, so a packet that mixed them
  // up would fail.
  EXPECT_EQ("CONDITIONAL", p.decided_verdict);
  EXPECT_EQ("FAIL", p.score_verdict);
  std::vector<std::string> inputs;
  for (const auto& i : p.inputs) inputs.push_back(i.name);
  EXPECT_EQ((std::vector<std::string>{"bom", "fmea", "config"}), inputs);
  EXPECT_EQ(first_, p.previous_run_id);

  // Returns an empty finding after recording the failure, so the expectations below still run and
  // show what else is wrong.
  const auto finding = [&](const std::string& entity) {
    for (const auto& f : p.findings)
      if (f.check_id == "COVERAGE_GAP" && f.entity_id == entity) return f;
    ADD_FAILURE() << "no COVERAGE_GAP finding on " << entity;
    return reporters::PacketFinding{};
  };
  EXPECT_EQ("persistent", finding("R9").delta_state);
  EXPECT_EQ("W-2026-001", finding("R9").waiver_id);
  // A waived finding is still marked as blocking; the waiver id stands beside that mark and does
  // not clear it.
  EXPECT_TRUE(finding("R9").blocking);
  EXPECT_EQ("new", finding("R10").delta_state);
  EXPECT_EQ("W-2026-002", finding("R10").waiver_id);

  ASSERT_EQ(2u, p.waivers.size());
  EXPECT_EQ("q.lead", p.waivers[0].approved_by);
  EXPECT_EQ("Zero-ohm <link>", p.waivers[0].rationale);
  ASSERT_EQ(1u, p.signoffs.size());
  EXPECT_EQ("yes", p.signoffs[0].inputs_match);
  // The sign-off request named no waivers, so these references were filled in when it was created.
  EXPECT_EQ((std::vector<std::string>{"W-2026-001", "W-2026-002"}),
            p.signoffs[0].waiver_refs);
  ASSERT_EQ(1u, p.comments.size());
  EXPECT_EQ("R10 added late", p.comments[0].body);
  EXPECT_FALSE(p.trace.empty());

  // Reads the log separately to compare the packet's count and head with it. The last event's hash
  // is computed anew, not taken from the packet.
  const auto events = governance::AuditLogger(dir_.path()).read_all();
  EXPECT_EQ(static_cast<long long>(events.size()), p.audit.event_count);
  EXPECT_EQ(events.back().compute_hash(), p.audit.head_hash);
  EXPECT_EQ(events.back().seq, p.audit.head_seq);
  EXPECT_TRUE(p.audit.chain_valid);
  EXPECT_EQ("tarven audit verify '" + dir_.path().string() + "'",
            p.audit.verify_command);
}

TEST_F(ReviewPacketTest, ExportsAreEqualAndWriteNothing) {
  // The number of events before and after shows that exporting leaves no entry in the audit log.
  const auto before = governance::AuditLogger(dir_.path()).read_all().size();
  const std::string html = review_packet_html(dir_.path(), second_);
  // Two exports of one run must match to the byte, so nothing that changes between calls, such as
  // the time of export, may enter the text.
  EXPECT_EQ(html, review_packet_html(dir_.path(), second_));
  EXPECT_EQ(before, governance::AuditLogger(dir_.path()).read_all().size());
  EXPECT_NE(html, review_packet_html(dir_.path(), first_));
  // The angle brackets in the waiver's rationale must arrive escaped, or a browser would read them
  // as a tag.
  EXPECT_NE(std::string::npos, html.find("Zero-ohm &lt;link&gt;"));
}

TEST_F(ReviewPacketTest, ALaterRunOnOtherInputsSaysTheSignoffDoesNotCarry) {
  // Only R10's value changes, from 1k to 2k2, so the notice below names bom and no other input.
  dir_.write("bom.csv", kBom + "R10,2k2\n");
  const std::string third =
      run_gate_check(dir_.path(), {.clock = board_clock(6)})["run_id"];
  const reporters::ReviewPacket p = gather_review_packet(dir_.path(), third);
  // The sign-off belongs to the second run and is not listed for the third; only the notice
  // mentions it.
  EXPECT_TRUE(p.signoffs.empty());
  EXPECT_EQ(
      "signed-off inputs changed since sign-off: S-2026-001 signed off run " +
          second_ + "; changed since: bom. This run's sign-off starts afresh.",
      p.signed_inputs_notice);
  // The signed-off run itself gets no notice, even though a later run now exists.
  EXPECT_EQ("", gather_review_packet(dir_.path(), second_).signed_inputs_notice);
}

TEST(GatherReviewPacket, NamesWhatIsMissing) {
  testing::TempDir dir;
  expect_error<NotFoundError>([&] { gather_review_packet(dir.path()); },
                              "No run has been filed in " + dir.path().string());
  // The failed lookup must not leave a state directory behind.
  EXPECT_FALSE(fs::exists(dir.path() / ".tarven"));
  // An id written like a path gets the ordinary answer for an unknown run.
  expect_error<NotFoundError>(
      [&] { gather_review_packet(dir.path(), std::string("../x")); },
      "Run not found: ../x");
}

}  // namespace
}  // namespace tarven::app
