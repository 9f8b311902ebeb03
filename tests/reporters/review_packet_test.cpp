/*
 * Renders a hand-built packet to HTML with render_review_packet and searches the text for
 * fragments. One test uses the full sample and looks for its values, their escaped forms and the
 * absence of anything that loads or runs. The other empties parts of the sample and expects a
 * sentence in place of each. The HTML is not parsed, so fragments that include markup must match
 * it character for character.
 */
#include "reporters/review_packet.h"

#include <gtest/gtest.h>

namespace tarven::reporters {
namespace {

// Fills each section with an entry, so that a test can empty the ones it is about. Several texts
// hold characters that HTML treats specially: the project name has angle brackets and an
// ampersand, the rationale a script element, the comment both kinds of quotes. The tests search
// for these values literally, so change both together.
ReviewPacket sample() {
  return {.tool_version = "0.4.0",
          .project_name = "Board <A&B>",
          .baseline_id = "REL-1",
          .run_id = "run-20260504-100003-abcdef",
          .run_timestamp = "2026-05-04T10:00:03+00:00",
          .decided_verdict = "CONDITIONAL",
          .score_verdict = "FAIL",
          .verdict_reason = "All blocking violations waived",
          .score = 72,
          .pass_threshold = 85,
          .warn_threshold = 60,
          .inputs = {{.name = "bom", .path = "bom.csv", .sha256 = "ab12"}},
          .findings = {{.check_id = "COVERAGE_GAP",
                        .severity = "error",
                        .entity_id = "R9",
                        .message = "R9 has no FMEA row",
                        .finding_key = "0123456789abcdef",
                        .delta_state = "persistent",
                        .blocking = true,
                        .waiver_id = "W-2026-001",
                        .evidence_changed = true}},
          .waivers = {{.waiver_id = "W-2026-001",
                       .check_id = "COVERAGE_GAP",
                       .entity = "R9",
                       .approved_by = "q.lead",
                       .rationale = "<script>alert(1)</script>",
                       .scope = "entity",
                       .status = "active",
                       .evidence_changed = true}},
          .signoffs = {{.signoff_id = "S-2026-001",
                        .decision = "approved",
                        .state = "pending",
                        .reviewer = "chief",
                        .inputs_match = "no"}},
          .signed_inputs_notice =
              "signed-off inputs changed since sign-off: S-2026-001",
          .comments = {{.comment_id = "C-2026-001",
                        .target = "run",
                        .author = "chief",
                        .body = "see \"note\" 'here'"}},
          .trace =
              Json::array({{{"step", "verdict_determination"},
                            {"description", "Determine verdict"},
                            {"output_state", {{"verdict", "CONDITIONAL"}}}}}),
          .audit = {.event_count = 12,
                    .head_seq = 12,
                    .head_hash = "feedbeef",
                    .verify_command = "tarven audit verify '/p'"}};
}

bool has(const std::string& html, const std::string& part) {
  return html.find(part) != std::string::npos;
}

TEST(RenderReviewPacket, ShowsTheRecordAndEscapesEveryText) {
  const std::string html = render_review_packet(sample());
  // The escaped fragments cover five characters. For example, Board <A&B> must appear as Board
  // &lt;A&amp;B&gt;, with the ampersand escaped once and not again inside &lt;.
  for (const char* part :
       {"<title>Review packet Board &lt;A&amp;B&gt; "
        "run-20260504-100003-abcdef</title>",
        "<span class=\"verdict v-CONDITIONAL\">CONDITIONAL</span>",
        "All blocking violations waived", "<code class=\"hash\">ab12</code>",
        "W-2026-001 <span class=\"flag\">waived evidence changed: "
        "re-confirm</span>",
        "&lt;script&gt;alert(1)&lt;/script&gt;",
        "see &quot;note&quot; &#39;here&#39;", "other inputs",
        "signed-off inputs changed since sign-off: S-2026-001",
        "<dt>Events at export</dt><dd>12</dd>", "feedbeef",
        "tarven audit verify &#39;/p&#39;", "Tarven 0.4.0", "@media print"}) {
    // Names the fragment in a failure, since the loop reports the same source line for each of
    // them.
    SCOPED_TRACE(part);
    EXPECT_TRUE(has(html, part));
  }
  // Self-contained: nothing to run and nothing to fetch.
  for (const char* part : {"<script", "src=", "href=", "@import", "url("}) {
    SCOPED_TRACE(part);
    // The sample's rationale contains a script element, so the first fragment also proves that the
    // text was escaped. Sample texts must not contain the other fragments, such as href=, or this
    // fails without any real link.
    EXPECT_FALSE(has(html, part));
  }
}

TEST(RenderReviewPacket, SaysWhatIsAbsent) {
  ReviewPacket p = sample();
  p.decided_verdict.clear();
  p.findings.clear();
  p.waivers.clear();
  p.signoffs.clear();
  p.comments.clear();
  // Stays an array, only without steps; clear() is used for the strings and vectors.
  p.trace = Json::array();
  p.signed_inputs_notice.clear();
  const std::string html = render_review_packet(p);
  for (const char* part :
       {"(score-based; the run has no decision trace)",
        "The run has no findings.", "No waiver applied to this run.",
        "Nobody has signed this run off.",
        "No comments on this run or its findings.",
        "The run has no decision trace."}) {
    SCOPED_TRACE(part);
    EXPECT_TRUE(has(html, part));
  }
  // Searches for the attribute and not the bare word, so a style rule for the notice class would
  // not count as a notice.
  EXPECT_FALSE(has(html, "class=\"notice\""));
}

}  // namespace
}  // namespace tarven::reporters
