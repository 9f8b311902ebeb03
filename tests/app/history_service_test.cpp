/*
 * Checks how filed runs are listed, how two of them are compared and how one stored run is
 * returned. The fixture files runs into a temporary project, and its comparison helper builds a
 * service anew for each call, because a service keeps the manifest of its first read. The last
 * tests set two ways to one answer against each other: one loads the artifact, adds the record and
 * renders the result, the other asks the service for the finished text. Both must give the same
 * string, and a failure is turned into a string too, so that it can be compared as well.
 */
#include "app/history_service.h"

#include <gtest/gtest.h>

#include "app/gate_check.h"
#include "app/signoff_service.h"
#include "support/run_history.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using tarven::testing::expect_error;
using tarven::testing::TempDir;
using testing::finding;
using testing::RunFiler;

class HistoryServiceTest : public ::testing::Test {
 protected:
  // Uses a new service each time, so a run filed between two calls is seen by the second. With no
  // run id the latest listed run is the current one.
  Json diff(std::optional<std::string> run_id = {},
            std::optional<std::string> baseline = {}) {
    return HistoryService(project_.path()).compute_diff(run_id, baseline);
  }

  // Keeps the order of the findings. A finding without the key makes at() throw, so a malformed
  // delta fails the test instead of comparing as an empty string.
  std::vector<std::string> keys(const Json& findings) {
    std::vector<std::string> out;
    for (const Json& f : findings) out.push_back(f.at("finding_key"));
    return out;
  }

  TempDir project_;
  // Built from the path of project_, so it has to stay declared after it: members are initialized
  // in declaration order.
  RunFiler runs_{project_.path()};
};

TEST_F(HistoryServiceTest, ListingsOfAProjectWithoutHistoryAreEmpty) {
  HistoryService service(project_.path());
  EXPECT_EQ(Json::array(), service.get_run_history());
  EXPECT_EQ(Json::array(), service.get_baselines());
  // Asking for history must not create the state directory in a project that has none.
  EXPECT_FALSE(fs::exists(project_.path() / ".tarven"));
}

TEST_F(HistoryServiceTest, SummariesCopyTheManifestInItsOrder) {
  // The first two runs take the filer's default baseline and the third names its own, which gives
  // the two baselines expected below, with 2 and 1 runs.
  const std::string first = runs_.file({finding("R1"), finding("R2")}, 70);
  const std::string second = runs_.file({}, 95);
  const std::string third = runs_.file({}, 95, "B-20260101-007");

  const Json history = HistoryService(project_.path()).get_run_history();
  ASSERT_EQ(3u, history.size());
  // gate_verdict and signoff are expected as null, not left out: a missing key would make the
  // objects unequal. The raw string is closed twice to splice in the run id and a hash of 64
  // characters.
  EXPECT_EQ(util::parse_json(R"({"run_id": ")" + first + R"(",
      "timestamp": "2026-03-25T07:30:01+00:00", "project_id": "P-1",
      "baseline_id": "B-20260325-001", "score": 70, "verdict": "FAIL",
      "violations_count": 2, "gate_verdict": null, "signoff": null,
      "input_hashes": {"bom": ")" +
                             std::string(64, 'b') + R"("}})"),
            history[0]);
  EXPECT_EQ(second, history[1]["run_id"]);
  EXPECT_EQ(third, history[2]["run_id"]);
  // The route's text is this document in the compact form.
  EXPECT_EQ(util::render_compact(history),
            HistoryService(project_.path()).run_history_text());

  const Json baselines = HistoryService(project_.path()).get_baselines();
  ASSERT_EQ(2u, baselines.size());
  EXPECT_EQ(util::parse_json(R"({"baseline_id": "B-20260325-001",
      "project_id": "P-1", "status": "active",
      "created_at": "2026-03-25T07:30:01+00:00", "source_run_id": "",
      "run_count": 2})"),
            baselines[0]);
  // This id would sort before B-20260325-001 but comes second, so baselines are listed as their
  // first runs appear in the manifest, not by id.
  EXPECT_EQ("B-20260101-007", baselines[1]["baseline_id"]);
  EXPECT_EQ(1, baselines[1]["run_count"]);
}

TEST_F(HistoryServiceTest, ServiceKeepsTheManifestOfItsFirstRead) {
  runs_.file({});
  HistoryService service(project_.path());
  // This first call fixes what the service knows. The run filed after it raises the count to 2
  // only for a service built later.
  EXPECT_EQ(1u, service.get_run_history().size());
  runs_.file({});
  EXPECT_EQ(1u, service.get_run_history().size());
  EXPECT_EQ(2u, HistoryService(project_.path()).get_run_history().size());
}

TEST_F(HistoryServiceTest, DamagedManifestFailsTheListings) {
  project_.write(".tarven/manifest.json", "{not json");
  HistoryService service(project_.path());
  EXPECT_THROW(service.get_run_history(), state::StateStoreError);
  // The same service fails a second time, so a failed read must not be remembered as an empty
  // manifest.
  EXPECT_THROW(service.get_baselines(), state::StateStoreError);
}

TEST_F(HistoryServiceTest, WithoutRunsThereIsNothingToCompare) {
  expect_error<HistoryLookupError>([&] { diff(); },
                                   "No runs found for project");
}

TEST_F(HistoryServiceTest, FirstRunHasTheEmptyComparison) {
  const std::string only = runs_.file({finding("R1")});
  // With nothing before the run, base_run_id is empty and R1 is not counted as new although the
  // run contains it: all three counts stay 0.
  const Json expected = util::parse_json(R"({"base_run_id": "",
      "current_run_id": ")" + only + R"(", "new_count": 0,
      "resolved_count": 0, "persistent_count": 0, "new_findings": [],
      "resolved_findings": [], "persistent_findings": []})");
  EXPECT_EQ(expected, diff());
  EXPECT_EQ(expected.dump(), diff().dump());  // key order too
  EXPECT_EQ(expected, diff({}, "latest"));
}

TEST_F(HistoryServiceTest, LatestRunIsComparedWithTheOneBefore) {
  // The runs hold {R1}, {R1, R2} and {R1, U7}. From the second to the third, U7 is new, R2 is
  // resolved and R1 persists.
  const models::Violation kept = finding("R1");
  const models::Violation fixed = finding("R2");
  const models::Violation added = finding("U7", "ORPHAN_FMEA");
  const std::string older = runs_.file({kept});
  const std::string base = runs_.file({kept, fixed});
  const std::string current = runs_.file({kept, added});

  // No baseline, an empty one and "latest" all mean the run before the current one. Were "latest"
  // to mean the current run itself, nothing would be new or resolved.
  for (const std::optional<std::string>& baseline :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("latest")}) {
    SCOPED_TRACE(baseline.value_or("<none>"));
    const Json d = diff({}, baseline);
    EXPECT_EQ(base, d["base_run_id"]);
    EXPECT_EQ(current, d["current_run_id"]);
    EXPECT_EQ(std::vector<std::string>{added.finding_key},
              keys(d["new_findings"]));
    EXPECT_EQ(std::vector<std::string>{fixed.finding_key},
              keys(d["resolved_findings"]));
    EXPECT_EQ(std::vector<std::string>{kept.finding_key},
              keys(d["persistent_findings"]));
    EXPECT_EQ(1, d["new_count"]);
  }
  // The map form of the finding delta, schema version included.
  EXPECT_TRUE(diff().contains("schema_version"));

  // The oldest run holds only R1, which the current run still has, so nothing is resolved. Falling
  // back to the run in between would give 1, for R2.
  const Json explicit_pair = diff(current, older);
  EXPECT_EQ(older, explicit_pair["base_run_id"]);
  EXPECT_EQ(0, explicit_pair["resolved_count"]);

  // A run compared with itself keeps both of its findings as persistent.
  const Json same = diff(base, base);
  EXPECT_EQ(0, same["new_count"]);
  EXPECT_EQ(0, same["resolved_count"]);
  EXPECT_EQ(2, same["persistent_count"]);
}

TEST_F(HistoryServiceTest, RunsThatCannotBeLoaded) {
  const std::string first = runs_.file({finding("R1")});
  const std::string second = runs_.file({});

  // Unlisted run without a baseline: nothing before it, the empty comparison.
  const Json unlisted = diff("run-20990101-000000-abcdef");
  EXPECT_EQ("run-20990101-000000-abcdef", unlisted["current_run_id"]);
  EXPECT_EQ("", unlisted["base_run_id"]);

  struct Case {
    std::optional<std::string> run_id;
    std::optional<std::string> baseline;
  };
  // In the first case the current run cannot be loaded, in the other two the baseline. The last
  // one would reach an existing file if it were simply joined to the runs directory, so this also
  // shows that an id is not followed as a path.
  const Case cases[] = {
      {"run-20990101-000000-abcdef", first},
      {second, "B-20260325-001"},  // a baseline id names no stored run
      {second, "../runs/" + first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseline.value_or(""));
    expect_error<HistoryLookupError>([&] { diff(c.run_id, c.baseline); },
                                     "Could not load run artifacts");
  }

  // Removed by hand while the manifest still lists it.
  fs::remove(project_.path() / ".tarven" / "runs" / (first + ".json"));
  // By default the second run is compared with the first, so the missing file of the base is
  // enough to fail.
  expect_error<HistoryLookupError>([&] { diff(); },
                                   "Could not load run artifacts");
  // The listing comes from the manifest alone and still counts the removed run.
  EXPECT_EQ(2u, HistoryService(project_.path()).get_run_history().size());
}

TEST_F(HistoryServiceTest, GetRunReturnsTheStoredArtifactOrNothing) {
  const std::string id = runs_.file({finding("R1")});
  HistoryService service(project_.path());
  const auto artifact = service.get_run(id);
  ASSERT_TRUE(artifact);
  // The artifact is returned as stored, without the record that the run route adds.
  EXPECT_EQ(util::read_json_file(project_.path() / ".tarven" / "runs" /
                                 (id + ".json")),
            artifact);
  EXPECT_EQ(id, (*artifact)["run_id"]);

  project_.write(".tarven/runs/run-empty.json", "{}");
  project_.write(".tarven/runs/run-broken.json", "{\"run_id\": ");
  // An empty object and text that does not parse both count as no run, and neither throws.
  // "../manifest" would lead from the runs directory to the real manifest.json, so it has to be
  // refused because of its form.
  for (const std::string& missing :
       {std::string("run-empty"), std::string("run-broken"),
        std::string("run-none"), std::string(".."), std::string("../manifest")}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(service.get_run(missing));
  }
}

// What the run route answered when it read the artifact as a document: the
// artifact with record after its own keys, rendered compact; or the failure.
std::string document_answer(const fs::path& root, const std::string& id) {
  HistoryService service(root);
  try {
    std::optional<Json> artifact = service.get_run(id);
    if (!artifact) return "(no run)";
    // Only an object can take the extra key; arrays and plain values are rendered as they are. A
    // record already in the file is replaced.
    if (artifact->is_object())
      (*artifact)["record"] = service.get_run_record(id);
    return util::render_compact(*artifact);
  } catch (const std::exception& e) {
    // The message becomes part of the answer, so both ways must fail with the same words.
    return std::string("(failed) ") + e.what();
  }
}

// Marks a missing run and a failure with the same words as document_answer, so the two results can
// be compared directly.
std::string text_answer(const fs::path& root, const std::string& id) {
  try {
    const auto answer = HistoryService(root).run_answer_text(id);
    return answer ? *answer : "(no run)";
  } catch (const std::exception& e) {
    return std::string("(failed) ") + e.what();
  }
}

TEST(RunAnswerText, ExampleRunsAnswerAsTheirDocuments) {
  for (const char* name :
       {"demo-project", "demo-project-rev-c", "kicad-project"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::copy(testing::repo_fixtures() / ".." / ".." / "examples" / name,
             dir.path(), fs::copy_options::recursive);
    // Drops any state copied along with the example, so the two checks below make up the whole
    // history.
    fs::remove_all(dir.path() / ".tarven");
    const std::string first = run_gate_check_full(dir.path()).run_id;
    SignoffService(dir.path())
        .create_signoff({.run_id = first,
                         .decision = "approved",
                         .reviewer = "lead",
                         .rationale = "reviewed"});
    const std::string second =
        run_gate_check_full(dir.path(), {.compare_latest = true}).run_id;
    for (const std::string& id : {first, second}) {
      const std::string expected = document_answer(dir.path(), id);
      // Rules out "(no run)" and "(failed)", on which both ways could agree without any run having
      // been rendered.
      ASSERT_EQ('{', expected.front()) << expected;
      EXPECT_EQ(expected, text_answer(dir.path(), id));
    }
  }
}

// Thousands of findings with escapes, non-ASCII and long texts, a trace
// that names a waiver whose evidence changed, and a sign-off.
TEST_F(HistoryServiceTest, FindingsHeavyRunAnswersAsItsDocument) {
  std::vector<models::Violation> findings;
  // The tail grows from 0 to 96 characters and starts over, so the escapes and the two-byte omega
  // fall at shifting offsets in the text.
  for (int i = 0; i < 3000; ++i)
    findings.push_back(finding("R" + std::to_string(i) +
                               " Widerstand 10 k\u03A9 \"1%\" \\ tab\t" +
                               std::string(i % 97, 'x')));
  const std::string id = runs_.file(findings, 20);
  project_.write(".tarven/audit/" + id + "_decision_trace.json", R"({
  "trace": [
    {"step": "verdict_determination", "output_state": {"verdict": "FAIL"}},
    {"step": "waiver_evidence_check", "output_state": {"changed": [
      {"waiver_id": "W-2026-001", "check_id": "COVERAGE_GAP",
       "entity_id": "R1", "approved_digest": "aa", "current_digest": "bb"}]}}
  ]
})");
  SignoffService(project_.path())
      .create_signoff({.run_id = id, .decision = "rejected", .reviewer = "qa"});
  const std::string expected = document_answer(project_.path(), id);
  // These two make sure that the trace and the sign-off reached the answer; otherwise both ways
  // could agree on a text without them.
  ASSERT_NE(std::string::npos, expected.find("waived_evidence_changed"));
  ASSERT_NE(std::string::npos, expected.find("\"signoff\":{"));
  EXPECT_EQ(expected, text_answer(project_.path(), id));
}

// Files of older tools, files edited by hand and damaged ones: each answers
// what reading it as a document answered, found or not.
TEST_F(HistoryServiceTest, StoredFormsAnswerAsTheirDocuments) {
  runs_.file({finding("R1")});
  // Among the numbers, 18446744073709551616 is one more than an unsigned 64-bit integer holds and
  // 1e400 is beyond the range of a double. The byte FF cannot occur in UTF-8. Repeated keys, a
  // leading byte order mark and top-level values that are no objects are here as well.
  const std::string cases[] = {
      R"({"run_id":"run-old","violations":[{"check_id":"A","message":"é"}]})",
      R"({"message": "\u00e9\u2194\ud83d\ude00 \/ \u001F", "list": [ ]})",
      R"({"score": 1.50, "big": 18446744073709551616, "neg": -0, "e": 1E2})",
      R"({"e": 1e5})",
      R"({"score": 1, "score": 2})",
      R"({"a": {"k": 1, "k": 2}})",
      R"({"run_id": "x", "record": {"old": true}, "after": 1})",
      "\xEF\xBB\xBF{\"run_id\": \"x\"}",
      R"({"project": "P", "inputs": [1], "timestamp": null})",
      R"({"project": {"baseline_id": "B-1"}, "timestamp": 5})",
      "[1, 2]",
      "\"text\"",
      "7",
      "{}",
      "[]",
      "null",
      "0",
      "0.0",
      "-0",
      "false",
      "\"\"",
      "",
      "{\"run_id\": ",
      "{\"a\": \"\xFF\"}",
      "{\"a\": 1e400}",
      "{} trailing",
  };
  // No expected text is spelled out: each form only has to give the same answer both ways.
  for (const std::string& stored : cases) {
    SCOPED_TRACE(stored);
    project_.write(".tarven/runs/run-form.json", stored);
    EXPECT_EQ(document_answer(project_.path(), "run-form"),
              text_answer(project_.path(), "run-form"));
  }
  // Written out because the loop would accept any answer the two ways share. The run filed at the
  // top makes sure that a manifest exists for the second id to point at.
  EXPECT_EQ("(no run)", text_answer(project_.path(), "run-none"));
  EXPECT_EQ("(no run)", text_answer(project_.path(), "../manifest"));
}

}  // namespace
}  // namespace tarven::app
