/*
 * Checks how build_artifact turns a scoring result, a config and options into a run record, and
 * how write_artifact and compute_file_hash treat files. The fixture puts real files in a temporary
 * folder, so digests in the record can be compared with ones computed from the same bytes.
 * Document tests go through built(), which gives the record as JSON, and pass a fixed or stepping
 * clock where run_id and timestamp matter.
 */
#include "reporters/json_artifact.h"

#include <gtest/gtest.h>

#include "scoring/score.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/ids.h"
#include "util/json_io.h"

namespace tarven::reporters {
namespace {
namespace fs = std::filesystem;
using models::GateResult;
using models::GateVerdict;
using testing::TempDir;

// Has no fraction, so the timestamp prints without one; the stepping clock further down adds
// microseconds and gets six decimals.
const util::TimePoint WHOLE_SECOND = util::from_utc_parts(
    {.year = 2026, .month = 3, .day = 25, .hour = 7, .minute = 30});

// The numbers fit together: weights 20 and 8 make 28 deducted, which leaves 72. The first finding
// sets no severity and the second no message, action or evidence, so the whole-document test also
// covers the defaults: error, empty texts and an empty object.
GateResult scored() {
  GateResult result{.verdict = GateVerdict::WARN, .score = 72};
  result.violations.push_back(models::make_violation(
      {.check_id = "COVERAGE_GAP",
       .entity_id = "U1",
       .message = "Bauteil U1 (電源レギュレータ) hat keine FMEA-Zeile",
       .recommended_action = "Add an FMEA row",
       .evidence = Json{{"reference", "U1"}},
       .entity_type = "component",
       .issue_code = "no_fmea_coverage"}));
  result.violations.push_back(
      models::make_violation({.check_id = "SOD_INCONSISTENCY",
                              .severity = models::Severity::WARNING,
                              .entity_id = "F-3",
                              .entity_type = "fmea_row",
                              .issue_code = "sod_range"}));
  result.score_breakdown = {{"COVERAGE_GAP", 1, 20, 20},
                            {"SOD_INCONSISTENCY", 1, 8, 8}};
  result.sub_scores = {{"completeness", 72, 40, 28, 2},
                       {"consistency", 100, 30, 0, 0},
                       {"safety", 100, 30, 0, 0}};
  result.summary = {.errors = 1, .warnings = 1, .weights_hash = "0badc0de"};
  return result;
}

// Holds a config whose inputs exist on disk. The bom path is relative and the fmea path absolute,
// so both forms get hashed, and the record must show each as configured. Only bytes count for a
// digest, so plain text can serve as the workbook.
class JsonArtifactTest : public ::testing::Test {
 protected:
  JsonArtifactTest() {
    dir_.write("bom.csv", "Reference,Value\nU1,LM317\n");
    dir_.write("fmea.xlsx", "not really a workbook");
    config_.project.name = "power board";
    config_.project.project_id = "P-7";
    config_.inputs.bom = "bom.csv";
    config_.inputs.fmea = (dir_.path() / "fmea.xlsx").string();
    config_.config_path = dir_.write(".tarven.yml", "version: '0.3'\n");
  }
  std::string hash(const char* name) const {
    return util::sha256_file_hex(dir_.path() / name);
  }

  TempDir dir_;
  config::Config config_;
};

// The artifact in its document form, as filed.
Json built(const GateResult& result, const config::Config& config,
           const ArtifactOptions& options = {}) {
  // Going through to_json brings in the key names, their order and the nulls of the stored form,
  // which the struct alone would not show.
  return models::to_json(build_artifact(result, config, options));
}

TEST_F(JsonArtifactTest, BuildsTheWholeDocumentInKeyOrder) {
  // The counts are given, not derived: the fixture's BOM lists one part, yet the summary must
  // report 4 components. The fixed clock makes run_id and timestamp predictable.
  const Json artifact = built(scored(), config_,
                              {.component_count = 4,
                               .covered_count = 3,
                               .fmea_row_count = 6,
                               .clock = util::fixed_clock(WHOLE_SECOND)});
  // A second call to scored() supplies the expected finding keys. That works only while
  // make_violation gives the same key for the same fields; a key holding a time or a counter would
  // fail the comparison.
  const GateResult result = scored();
  // Without a composed verdict, gate_verdict repeats the score and verdict of the result, and
  // canonical_verdict_source names result. The overall score stands in scoring, result,
  // gate_verdict and at the top level, and must be 72 in all four. Unset project ids are written
  // as null, not left out.
  Json expected = {
      {"schema_version", "0.4"},
      {"run_id", util::generate_run_id(WHOLE_SECOND)},
      {"timestamp", "2026-03-25T07:30:00+00:00"},
      {"tool_version", "0.4.0"},
      {"project",
       {{"name", "power board"},
        {"project_id", "P-7"},
        {"baseline_id", nullptr},
        {"change_id", nullptr}}},
      {"inputs",
       {{"bom", {{"path", "bom.csv"}, {"sha256", hash("bom.csv")}}},
        {"fmea", {{"path", config_.inputs.fmea}, {"sha256", hash("fmea.xlsx")}}},
        {"config",
         {{"path", config_.config_path->string()},
          {"sha256", hash(".tarven.yml")}}}}},
      {"scoring",
       {{"score", 72},
        {"score_model_version", "1.0"},
        {"rule_set_version", "0.4"},
        {"weights_hash", "0badc0de"}}},
      {"result",
       {{"score", 72},
        {"verdict", "WARN"},
        {"pass_threshold", 85},
        {"warn_threshold", 60}}},
      {"sub_scores", Json::array({{{"category", "completeness"},
                                   {"score", 72},
                                   {"max_deduction", 40},
                                   {"actual_deduction", 28},
                                   {"violation_count", 2}},
                                  {{"category", "consistency"},
                                   {"score", 100},
                                   {"max_deduction", 30},
                                   {"actual_deduction", 0},
                                   {"violation_count", 0}},
                                  {{"category", "safety"},
                                   {"score", 100},
                                   {"max_deduction", 30},
                                   {"actual_deduction", 0},
                                   {"violation_count", 0}}})},
      {"coverage_disclaimer", scoring::COVERAGE_DISCLAIMER},
      {"score_breakdown", Json::array({{{"check_id", "COVERAGE_GAP"},
                                        {"count", 1},
                                        {"weight", 20},
                                        {"deducted", 20}},
                                       {{"check_id", "SOD_INCONSISTENCY"},
                                        {"count", 1},
                                        {"weight", 8},
                                        {"deducted", 8}}})},
      {"violations",
       Json::array({{{"check_id", "COVERAGE_GAP"},
                     {"severity", "error"},
                     {"entity_id", "U1"},
                     {"message", result.violations[0].message},
                     {"recommended_action", "Add an FMEA row"},
                     {"evidence", {{"reference", "U1"}}},
                     {"entity_type", "component"},
                     {"issue_code", "no_fmea_coverage"},
                     {"location_hint", ""},
                     {"finding_key", result.violations[0].finding_key}},
                    {{"check_id", "SOD_INCONSISTENCY"},
                     {"severity", "warning"},
                     {"entity_id", "F-3"},
                     {"message", ""},
                     {"recommended_action", ""},
                     {"evidence", Json::object()},
                     {"entity_type", "fmea_row"},
                     {"issue_code", "sod_range"},
                     {"location_hint", ""},
                     {"finding_key", result.violations[1].finding_key}}})},
      {"gate_verdict",
       {{"verdict", "WARN"},
        {"requires_human_signoff", false},
        {"score", 72},
        {"blocking_reasons", Json::array()},
        {"delta", nullptr},
        {"delta_status", "NO_PREVIOUS_RUN"}}},
      {"score", 72},
      {"summary",
       {{"total_components", 4},
        {"covered_components", 3},
        {"total_fmea_rows", 6},
        {"errors", 1},
        {"warnings", 1}}},
      {"delta", nullptr},
      {"applied_waivers", Json::array()},
      {"canonical_verdict_source", "result"},
      {"meta",
       {{"requirement_links", nullptr},
        {"approval_status", nullptr},
        {"reviewer", nullptr},
        {"parent_run_id", nullptr},
        {"comparison_policy", "latest_sequential"}}}};
  // Ordered maps compare key order too; the dump shows it on failure.
  EXPECT_EQ(util::render_document(expected), util::render_document(artifact));
  EXPECT_EQ(16u,
            artifact["violations"][0]["finding_key"].get<std::string>().size());
}

TEST_F(JsonArtifactTest, InputsListOnlyConfiguredFilesAndHashMissingAsEmpty) {
  config_.inputs.netlist = "board.kicad_sch";  // configured, not on disk
  // Iterating the JSON follows its key order, so the comparison fixes the order netlist, bom,
  // fmea, config as well as the set. A configured file that is absent from disk keeps its entry,
  // with an empty digest.
  Json inputs = built(GateResult{}, config_)["inputs"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : inputs.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"netlist", "bom", "fmea", "config"}),
            keys);
  EXPECT_EQ("", inputs["netlist"]["sha256"]);
  EXPECT_EQ(hash("bom.csv"), inputs["bom"]["sha256"]);

  // An input that is not configured loses its entry altogether, unlike one whose file is missing.
  config_.inputs.netlist.clear();
  config_.inputs.fmea.clear();
  config_.config_path.reset();
  inputs = built(GateResult{}, config_)["inputs"];
  keys.clear();
  for (const auto& [key, value] : inputs.items()) keys.push_back(key);
  EXPECT_EQ(std::vector<std::string>{"bom"}, keys);
}

TEST_F(JsonArtifactTest, GivenDigestsStandInForTheirFilesOnly) {
  config_.inputs.netlist = "board.kicad_sch";
  const Json from_files = built(GateResult{}, config_)["inputs"];
  // A supplied digest is taken as it is, even b0, which is no SHA-256. Since bom.csv exists, this
  // also shows that the file's own digest does not win over the supplied one.
  const Json given =
      built(GateResult{}, config_,
            {.input_hashes = {{"bom", "b0"}, {"netlist", ""}}})["inputs"];
  Json expected = from_files;
  expected["bom"]["sha256"] = "b0";
  EXPECT_EQ(util::render_document(expected), util::render_document(given));
  EXPECT_EQ(hash("fmea.xlsx"), given["fmea"]["sha256"]);
  EXPECT_EQ(hash(".tarven.yml"), given["config"]["sha256"]);
}

TEST_F(JsonArtifactTest, SharesTheFindingsOfTheScoringResult) {
  const GateResult result = scored();
  const models::RunArtifact artifact = build_artifact(result, config_);
  // The record must hold the same finding storage as the result; comparing contents would not
  // notice a copy.
  EXPECT_TRUE(artifact.violations.shares_with(result.violations));
}

TEST_F(JsonArtifactTest, EmptyRunKeepsThreeSubScores) {
  GateResult empty{.score = 100};
  // Only the categories are set; the artifact must keep all three entries even though nothing was
  // deducted.
  empty.sub_scores = {{"completeness"}, {"consistency"}, {"safety"}};
  const Json artifact = built(empty, config_);
  EXPECT_EQ(Json::array(), artifact["violations"]);
  EXPECT_EQ(Json::array(), artifact["score_breakdown"]);
  EXPECT_EQ(3u, artifact["sub_scores"].size());
  // A summary without the counts gives zeros and an empty weights hash.
  EXPECT_EQ("", artifact["scoring"]["weights_hash"]);
  EXPECT_EQ(0, artifact["summary"]["errors"]);
  EXPECT_EQ(0, artifact["summary"]["total_components"]);
}

TEST_F(JsonArtifactTest, ComposedVerdictReplacesTheFallbackBlock) {
  // The composed block is stored as given, with its two keys and no additions. The result block
  // keeps the scoring verdict, so one document can hold both CONDITIONAL and WARN, and
  // canonical_verdict_source tells a reader which one counts.
  const Json composed = {{"verdict", "CONDITIONAL"},
                         {"requires_human_signoff", true}};
  Json artifact = built(scored(), config_, {.verdict_result = composed});
  EXPECT_EQ(composed, artifact["gate_verdict"]);
  EXPECT_EQ("gate_verdict", artifact["canonical_verdict_source"]);
  EXPECT_EQ("WARN", artifact["result"]["verdict"]);

  // An empty object counts as no composed verdict and brings back the fallback block.
  artifact = built(scored(), config_, {.verdict_result = Json::object()});
  EXPECT_EQ("WARN", artifact["gate_verdict"]["verdict"]);
  EXPECT_EQ("result", artifact["canonical_verdict_source"]);
}

TEST_F(JsonArtifactTest, TwoBuildsDifferOnlyInRunIdAndTimestamp) {
  int tick = 0;
  // Captures tick by reference, so counting goes on across both builds. The first reading is
  // 07:30:00 plus 1500001 microseconds, which is 07:30:01.500001; the second is 07:30:03.000002,
  // in a different second.
  const util::Clock moving = [&tick] {
    return WHOLE_SECOND + std::chrono::microseconds(++tick * 1500001);
  };
  Json first = built(scored(), config_, {.clock = moving});
  Json second = built(scored(), config_, {.clock = moving});
  EXPECT_EQ("2026-03-25T07:30:01.500001+00:00", first["timestamp"]);
  EXPECT_NE(first["run_id"], second["run_id"]);
  EXPECT_NE(first["timestamp"], second["timestamp"]);
  // With the two time-dependent keys gone the rest must be equal, so a new field that varies
  // between builds would show up here.
  for (Json* a : {&first, &second}) {
    a->erase("run_id");
    a->erase("timestamp");
  }
  EXPECT_EQ(first, second);
}

TEST_F(JsonArtifactTest, FolderAsInputRaisesFileSystemError) {
  // A missing input is tolerated with an empty digest, but a path that names a folder must stop
  // the build with an exception.
  fs::create_directory(dir_.path() / "bom_dir");
  config_.inputs.bom = "bom_dir";
  EXPECT_THROW(build_artifact(GateResult{}, config_), fs::filesystem_error);
}

TEST_F(JsonArtifactTest, WriteArtifactKeepsNonAsciiAndReplacesFiles) {
  const fs::path target = dir_.path() / "out" / "deep" / "result.json";
  // The target already holds 5000 bytes of filler; the exact comparison below fails if any of it
  // survives the write.
  dir_.write("out/deep/result.json", std::string(5000, 'x'));
  const models::RunArtifact record = build_artifact(scored(), config_);
  EXPECT_EQ(target, write_artifact(record, target));
  const Json artifact = models::to_json(record);
  const std::string text = util::read_file(target);
  EXPECT_EQ(util::render_document(artifact), text);
  EXPECT_NE(std::string::npos, text.find("電源レギュレータ"));
  EXPECT_NE(std::string::npos, text.find("\n  \"schema_version\": \"0.4\",\n"));
  EXPECT_EQ('}', text.back());

  // Invalid UTF-8 is replaced as in the stored run, never a failed write.
  models::RunArtifact bad = record;
  // Neither byte can occur in UTF-8, and each becomes its own U+FFFD, encoded as EF BF BD, so the
  // written message ends in two of them.
  bad.violations[0].message = "ok \xff\xfe";
  const fs::path bad_path = write_artifact(bad, dir_.path() / "bad.json");
  EXPECT_EQ(models::render_run_artifact(bad), util::read_file(bad_path));
  EXPECT_NE(std::string::npos,
            util::read_file(bad_path).find("\"ok \xEF\xBF\xBD\xEF\xBF\xBD\""));
}

TEST(ComputeFileHash, HashesBytesAndGivesEmptyForMissing) {
  TempDir dir;
  const fs::path file = dir.write("abc.txt", "abc");
  // The well-known SHA-256 test value for the three bytes abc, so this check does not lean on the
  // project's own hash helpers.
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            compute_file_hash(file));
  EXPECT_EQ("", compute_file_hash(dir.path() / "missing.csv"));
  // Larger than one read chunk.
  EXPECT_EQ(util::sha256_hex(std::string(20000, 'q')),
            compute_file_hash(dir.write("big.bin", std::string(20000, 'q'))));
}

}  // namespace
}  // namespace tarven::reporters
