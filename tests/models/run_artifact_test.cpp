/*
 * Checks that a run artifact survives the trip from record to stored text and back without
 * changing a byte, and that reading copes with old or damaged documents. The round trip is tried
 * on real runs of the example projects and on a large record built in memory. The reading tests
 * then draw the line between what falls back to a default and what is refused: odd single fields
 * are tolerated, but a violations value that is not a list of objects raises ArtifactFormatError.
 */
#include "models/run_artifact.h"

#include <gtest/gtest.h>

#include "app/gate_check.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::models {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

fs::path examples() {
  return testing::repo_fixtures() / ".." / ".." / "examples";
}

// Parses the stored text, reads it into a record and renders that again; equal bytes mean nothing
// was lost or reordered on the way.
std::string round_trip(const std::string& stored) {
  return render_run_artifact(run_artifact_from_json(util::parse_json(stored)));
}

// What a check files reads back into the same record and renders to the same
// bytes, on every example project.
TEST(RunArtifact, ExampleRunsRenderBackByteForByte) {
  for (const char* name :
       {"demo-project", "demo-project-rev-c", "kicad-project"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::copy(examples() / name, dir.path(), fs::copy_options::recursive);
    // State that came along with the example is dropped, so the run starts from the inputs alone.
    fs::remove_all(dir.path() / ".tarven");
    const app::GateCheckOutcome outcome = app::run_gate_check_full(dir.path());
    const std::string stored = util::read_file(dir.path() / ".tarven" / "runs" /
                                               (outcome.run_id + ".json"));
    EXPECT_EQ(stored, render_run_artifact(outcome.artifact));
    EXPECT_EQ(stored, round_trip(stored));
    // Equal bytes would not reveal a field that the renderer leaves out, so the records are
    // compared as well.
    EXPECT_EQ(outcome.artifact,
              run_artifact_from_json(util::parse_json(stored)));
  }
}

// Thousands of findings with every awkward text: escapes, non-ASCII, bytes
// that are not UTF-8 (filed replaced), nested evidence.
RunArtifact findings_heavy() {
  RunArtifact a{.schema_version = "0.4",
                .run_id = "run-1",
                .timestamp = "t",
                .tool_version = "0.4.0",
                .project = {.name = "b\xC3\xB6rd \"x\""}};
  a.inputs = {{"bom", "bom.csv", "ab"}, {"fmea", "f\\m.xlsx", ""}};
  a.gate_verdict = Json::parse(R"({"verdict": "FAIL", "blocking_reasons": []})");
  a.unpaired_nets = ArtifactUnpairedNets{50, {{"GND", 51}, {"/a\tb", 70}}};
  a.audit_head = ArtifactAuditHead{7, "f00d"};
  const char* texts[] = {"",
                         "plain",
                         "line\nbreak \x01 \x7f",
                         "\xE2\x86\x94 \xF0\x9F\x98\x80",
                         "bad \xFF here",
                         "quote \" and \\"};
  for (int i = 0; i < 5000; ++i) {
    // The remainders mix texts, severities and evidence. For i = 15 the text is number 3, the
    // evidence has both pins and nested, and the severity is WARNING; for i = 16 the text is
    // number 4, the evidence is empty and the severity is ERROR.
    const std::string t = texts[i % 6];
    Json evidence = Json::object();
    if (i % 3 == 0) evidence["pins"] = Json::array({"1", t, i});
    if (i % 5 == 0)
      evidence["nested"] = Json::object({{"x", Json::object()}, {"y", nullptr}});
    a.violations.push_back(
        make_violation({.check_id = "CONNECTIVITY_GAP",
                        .severity = i % 2 ? Severity::WARNING : Severity::ERROR,
                        .entity_id = "R" + std::to_string(i) + t,
                        .message = t + " message",
                        .evidence = std::move(evidence),
                        .entity_type = "connection",
                        .issue_code = "no_effect_chain",
                        .location_hint = t}));
  }
  return a;
}

TEST(RunArtifact, FindingsHeavyRunRendersBackByteForByte) {
  const std::string filed = render_run_artifact(findings_heavy());
  // The artifact's own renderer must give the same bytes as the general document renderer does for
  // the parsed text.
  EXPECT_EQ(util::render_document(util::parse_json(filed)), filed);
  // Only the filed text is compared, because bytes that are not UTF-8 are replaced on filing and
  // the record read back differs from the one built here.
  EXPECT_EQ(filed, round_trip(filed));
}

// Older runs lack keys or hold other forms; each reads with the defaults.
TEST(RunArtifactFromJson, ReadsOlderAndDamagedForms) {
  const RunArtifact empty = run_artifact_from_json(Json::object());
  EXPECT_EQ(RunArtifact{}, empty);

  const RunArtifact old = run_artifact_from_json(Json::parse(R"({
      "schema_version": "0.3", "run_id": "r", "gate_verdict": "WARN",
      "project": {"name": "n", "project_id": 7},
      "scoring": "broken", "summary": {"errors": 2},
      "violations": [{"check_id": "COVERAGE_GAP", "severity": "error",
                      "entity_id": "R1", "message": 42, "evidence": null,
                      "entity_type": "component", "issue_code": "no_fmea_coverage"}]})"));
  EXPECT_EQ("0.3", old.schema_version);
  EXPECT_EQ(Json("WARN"), old.gate_verdict);
  // A project id of the wrong kind is dropped, while the message below is turned into text.
  EXPECT_EQ(std::nullopt, old.project.project_id);
  EXPECT_EQ(ArtifactScoring{}, old.scoring);
  EXPECT_EQ(2, old.summary.errors);
  ASSERT_EQ(1u, old.violations.size());
  EXPECT_EQ("42", old.violations[0].message);  // another kind: its JSON text
  EXPECT_EQ(Json::object(), old.violations[0].evidence);
  // The stored finding has no key, so reading computes it from the finding's own fields.
  EXPECT_EQ(compute_finding_key("COVERAGE_GAP", "component", "R1",
                                "no_fmea_coverage"),
            old.violations[0].finding_key);
  EXPECT_FALSE(old.audit_head);
}

TEST(RunArtifactFromJson, RefusesWhatHoldsNoFindingsList) {
  // Positions count from zero: in the last case the empty object at 0 is accepted and the number
  // at 1 is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "Run artifact is not a JSON object"},
      {R"({"violations": {}})", "Run artifact 'violations' is not an array"},
      {R"({"violations": [{}, 3]})",
       "Run artifact violation 1 is not a JSON object"}};
  for (const auto& [document, message] : cases) {
    SCOPED_TRACE(document);
    testing::expect_error<ArtifactFormatError>(
        [&] { run_artifact_from_json(Json::parse(document)); }, message);
  }
}

}  // namespace
}  // namespace tarven::models
