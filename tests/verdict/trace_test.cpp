/*
 * These tests pin down how a DecisionTrace records steps and renders them at three levels of
 * detail, and which of those forms each storage destination receives. A trace is filled through
 * add_step, then read as a summary list, as a standard form reduced to key outputs, or as a full
 * dictionary. Most tests share one three-step sample, so their expected values must change
 * together with it. The policy tests compare against the trace's own renderings, whose content is
 * fixed by the tests before them.
 */
#include "verdict/trace.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "util/json_io.h"
#include "verdict/trace_policy.h"

namespace tarven::verdict {
namespace {

// The steps cover three cases: an applied step with both key and other outputs, an unapplied step
// with a null input, and a step without a single key output.
DecisionTrace sample_trace() {
  DecisionTrace trace;
  trace.add_step(
      "blocking_violations_check",
      "Identify blocking (ERROR severity) violations",
      {{"total_violations", 2}, {"strict_no_waiver", false}},
      {{"blocking_violations_count", 1}, {"blocking_violation_ids", {"abc"}}},
      true);
  // The null input and the omitted last argument are deliberate: the detailed form must show them
  // as an empty object and as applied false.
  trace.add_step("waiver_application",
                 "Apply active waivers to blocking violations", nullptr,
                 {{"Verdict_Unchanged", true},
                  {"matched_waiver_ids", Json::array()},
                  {"adjustment_reason", "Pr\u00fcfung"},
                  {"waived_violations_count", 0}});
  trace.add_step("plain", "No key outputs", {{"note", "x"}},
                 {{"matched_waiver_ids", Json::array()}, {"note", "y"}});
  return trace;
}

TEST(DecisionTrace, SummaryListMarksAppliedSteps) {
  EXPECT_EQ(std::vector<std::string>(
                {"blocking_violations_check: Identify blocking (ERROR "
                 "severity) violations [APPLIED]",
                 "waiver_application: Apply active waivers to blocking "
                 "violations",
                 "plain: No key outputs"}),
            sample_trace().to_list());
}

TEST(DecisionTrace, StandardFormKeepsOnlyKeyOutputs) {
  // Lists of ids and the note are dropped, while counts, the unchanged flag and the adjustment
  // reason stay. The last step has nothing left, so its output key is missing altogether rather
  // than holding an empty object.
  const Json expected = util::parse_json(R"({"decision_trace": [
    {"step": "blocking_violations_check",
     "description": "Identify blocking (ERROR severity) violations",
     "applied": true, "output": {"blocking_violations_count": 1}},
    {"step": "waiver_application",
     "description": "Apply active waivers to blocking violations",
     "applied": false,
     "output": {"Verdict_Unchanged": true,
                "adjustment_reason": "Pr\u00fcfung",
                "waived_violations_count": 0}},
    {"step": "plain", "description": "No key outputs", "applied": false}
  ]})");
  EXPECT_EQ(util::render_document(expected),
            util::render_document(sample_trace().to_standard()));
}

TEST(DecisionTrace, DetailedFormHoldsEveryStepInFull) {
  // Nothing is filtered here: empty arrays and notes stay, and the null input of the second step
  // appears as {}.
  const Json expected = util::parse_json(R"({"decision_trace": [
    {"step": "blocking_violations_check",
     "description": "Identify blocking (ERROR severity) violations",
     "input_state": {"total_violations": 2, "strict_no_waiver": false},
     "output_state": {"blocking_violations_count": 1,
                      "blocking_violation_ids": ["abc"]},
     "applied": true},
    {"step": "waiver_application",
     "description": "Apply active waivers to blocking violations",
     "input_state": {},
     "output_state": {"Verdict_Unchanged": true, "matched_waiver_ids": [],
                      "adjustment_reason": "Pr\u00fcfung",
                      "waived_violations_count": 0},
     "applied": false},
    {"step": "plain", "description": "No key outputs",
     "input_state": {"note": "x"},
     "output_state": {"matched_waiver_ids": [], "note": "y"},
     "applied": false}
  ]})");
  EXPECT_EQ(util::render_document(expected),
            util::render_document(sample_trace().to_dict()));
}

TEST(DecisionTrace, EmptyTraceAndBadStates) {
  const DecisionTrace empty;
  EXPECT_TRUE(empty.to_list().empty());
  // Without steps the outer object and its key remain, so readers can rely on finding an array.
  EXPECT_EQ(R"({"decision_trace":[]})",
            util::render_compact(empty.to_standard()));
  EXPECT_EQ(R"({"decision_trace":[]})", util::render_compact(empty.to_dict()));

  DecisionTrace trace;
  EXPECT_THROW(trace.add_step("s", "d", Json::array()), std::invalid_argument);
  // A null input is accepted, as the sample shows, so it is the number given as output that causes
  // this throw.
  EXPECT_THROW(trace.add_step("s", "d", nullptr, 3), std::invalid_argument);
  // A refused step must leave no partial entry behind.
  EXPECT_TRUE(trace.steps.empty());
}

TEST(TraceStoragePolicy, FormsPerDestination) {
  const DecisionTrace trace = sample_trace();
  const Json summary = Json(trace.to_list());
  for (TraceDetailLevel level :
       {TraceDetailLevel::SUMMARY, TraceDetailLevel::STANDARD,
        TraceDetailLevel::DETAILED}) {
    SCOPED_TRACE(to_string(level));
    // All three levels are set alike to show that only the API form follows its setting: at each
    // level the artifact gets the summary and the audit gets the full dictionary.
    const TraceStoragePolicy policy{.artifact_level = level,
                                    .api_level = level,
                                    .audit_level = level};
    EXPECT_EQ(summary, policy.format_for_artifact(trace));
    EXPECT_EQ(trace.to_dict(), policy.format_for_audit(trace));
  }
  EXPECT_EQ(summary, TraceStoragePolicy{.api_level = TraceDetailLevel::SUMMARY}
                         .format_for_api(trace));
  // A default policy gives the API the standard form.
  EXPECT_EQ(trace.to_standard(), TraceStoragePolicy{}.format_for_api(trace));
  EXPECT_EQ(
      trace.to_dict(),
      TraceStoragePolicy{.api_level = TraceDetailLevel::DETAILED}.format_for_api(
          trace));
  // An empty summary must still be a JSON array, not null.
  EXPECT_TRUE(TraceStoragePolicy{.api_level = TraceDetailLevel::SUMMARY}
                  .format_for_api(DecisionTrace{})
                  .is_array());
}

TEST(TraceDetailLevel, ParsesValueTextsOnly) {
  EXPECT_EQ(TraceDetailLevel::SUMMARY, parse_trace_detail_level("summary"));
  EXPECT_EQ(TraceDetailLevel::STANDARD, parse_trace_detail_level("standard"));
  EXPECT_EQ(TraceDetailLevel::DETAILED, parse_trace_detail_level("detailed"));
  try {
    // Matching is case-sensitive, and the message quotes the refused text.
    parse_trace_detail_level("Detailed");
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("'Detailed' is not a valid TraceDetailLevel", e.what());
  }
}

}  // namespace
}  // namespace tarven::verdict
