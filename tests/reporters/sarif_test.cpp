/*
 * Checks the SARIF log at three levels. Most tests call build_sarif and look into the JSON tree:
 * the rules, the results with their locations, delta states and suppressions, and the properties
 * of the run. One test covers _path_uri, the path to URI conversion, by itself. The last takes the
 * text from format_sarif and compares it with a stored file and with the general JSON renderer.
 */
#include "reporters/sarif.h"

#include <gtest/gtest.h>

#include "reporters/ci_export_fixtures.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::reporters {
namespace {
using namespace testing;

SarifOptions compared_options() {
  // Static because the options keep only a pointer to it after this function returns.
  static const delta::DeltaResult delta = sensor_delta();
  // The order of the inputs matters: bom, fmea and netlist become artifacts 0, 1 and 2, and
  // locations refer to them by that index. The bom and netlist lie under the source root, while
  // the fmea lies outside it and has a space and a # in its path, so both forms of URI occur.
  return {.run_id = "run-20260302-080000-bbbbbb",
          .gate_verdict = models::GateVerdict::CONDITIONAL,
          .requires_human_signoff = true,
          .signoff_status = "PENDING",
          .waivers = {waiver_on_u1()},
          .delta = &delta,
          .inputs = {{"bom", "/work/board/bom.csv"},
                     {"fmea", "/shared/FMEA files/dfmea #2.xlsx"},
                     {"netlist", "/work/board/board.kicad_sch"}},
          .not_checked = {"DUPLICATE_FAILURE_MODE: disabled (weight 0)",
                          "waiver W-2026-004: active but matched no finding"},
          .source_root = "/work"};
}

TEST(BuildSarif, DescribesTheToolAndItsNineRules) {
  const Json log = build_sarif(current_result(), sensor_config());
  EXPECT_EQ("2.1.0", log["version"]);
  ASSERT_EQ(1u, log["runs"].size());
  const Json& driver = log["runs"][0]["tool"]["driver"];
  EXPECT_EQ("Tarven", driver["name"]);
  EXPECT_EQ("0.4.0", driver["version"]);
  // The disabled check is listed too, unlike in the JUnit export, which has suites for the eight
  // enabled checks only.
  ASSERT_EQ(9u, driver["rules"].size());

  const Json& first = driver["rules"][0];
  EXPECT_EQ("COVERAGE_GAP", first["id"]);
  EXPECT_EQ("BOM component has no linked DFMEA entry",
            first["shortDescription"]["text"]);
  EXPECT_EQ(Json({{"enabled", true}, {"level", "error"}}),
            first["defaultConfiguration"]);
  EXPECT_EQ(15, first["properties"]["weight"]);
  EXPECT_EQ("completeness", first["properties"]["category"]);

  const Json& last = driver["rules"][8];
  EXPECT_EQ("DUPLICATE_FAILURE_MODE", last["id"]);
  EXPECT_EQ(Json({{"enabled", false}, {"level", "warning"}}),
            last["defaultConfiguration"]);
  EXPECT_EQ(0, last["properties"]["weight"]);
}

TEST(BuildSarif, ResultsCarryLocationsFingerprintsAndProperties) {
  // Copies the run out of the temporary log. A reference here would dangle, because the log is
  // destroyed at the end of this statement.
  const Json run = build_sarif(current_result(), sensor_config(),
                               compared_options())["runs"][0];
  ASSERT_EQ(4u, run["results"].size());  // three found, one resolved

  const Json& u1 = run["results"][0];
  EXPECT_EQ("COVERAGE_GAP", u1["ruleId"]);
  // Position of the rule in the driver's rule list, where COVERAGE_GAP comes first.
  EXPECT_EQ(0, u1["ruleIndex"]);
  EXPECT_EQ("error", u1["level"]);
  EXPECT_EQ("BOM component U1 (LDO) has no linked DFMEA entry",
            u1["message"]["text"]);
  EXPECT_EQ(Json({{"tarvenFindingKey/v1", coverage_u1().finding_key}}),
            u1["partialFingerprints"]);
  EXPECT_EQ("Add DFMEA entry for U1 (LDO)",
            u1["properties"]["recommendedAction"]);
  EXPECT_EQ(Json({{"bom_value", "LDO"}}), u1["properties"]["evidence"]);
  const Json& location = u1["locations"][0];
  // The source root /work is cut from /work/board/bom.csv, which leaves board/bom.csv relative to
  // %SRCROOT%.
  EXPECT_EQ(
      Json({{"uri", "board/bom.csv"}, {"uriBaseId", "%SRCROOT%"}, {"index", 0}}),
      location["physicalLocation"]["artifactLocation"]);
  EXPECT_EQ(Json::array({{{"name", "U1"}, {"kind", "component"}}}),
            location["logicalLocations"]);

  // FMEA rows point at the workbook; a path outside the source root is an
  // absolute, percent-encoded file URI.
  const Json& f7 = run["results"][1];
  EXPECT_EQ("warning", f7["level"]);
  EXPECT_EQ(7, f7["ruleIndex"]);
  // The space becomes %20 and the # becomes %23, which would otherwise start a fragment. Comparing
  // the whole object also shows that no uriBaseId is written for an absolute URI.
  EXPECT_EQ(Json({{"uri", "file:///shared/FMEA%20files/dfmea%20%232.xlsx"},
                  {"index", 1}}),
            f7["locations"][0]["physicalLocation"]["artifactLocation"]);
  // The split literals join into artifactLocation and uri. A connection finding points at the
  // netlist.
  EXPECT_EQ("board/board.kicad_sch",
            run["results"][2]["locations"][0]["physicalLocation"]["artifactLoca"
                                                                  "tion"]["ur"
                                                                          "i"]);

  EXPECT_EQ(Json({{"%SRCROOT%", {{"uri", "file:///work/"}}}}),
            run["originalUriBaseIds"]);
  ASSERT_EQ(3u, run["artifacts"].size());
  EXPECT_EQ(Json::array({"analysisTarget"}), run["artifacts"][0]["roles"]);
}

TEST(BuildSarif, MarksDeltaStatesAndWaivers) {
  const Json run = build_sarif(current_result(), sensor_config(),
                               compared_options())["runs"][0];
  const Json& results = run["results"];
  struct Case {
    std::string rule_id;
    std::string baseline_state;
  };
  // In the order of the results: current findings first, then the one resolved since the earlier
  // run, which is marked absent.
  const Case cases[] = {{"COVERAGE_GAP", "unchanged"},
                        {"MISSING_CAUSE", "new"},
                        {"CONNECTIVITY_GAP", "new"},
                        {"ORPHAN_FMEA", "absent"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].rule_id);
    EXPECT_EQ(cases[i].rule_id, results[i]["ruleId"]);
    EXPECT_EQ(cases[i].baseline_state, results[i]["baselineState"]);
    // Only the first finding, U1, is waived. The others must lack the key altogether, not hold an
    // empty list.
    EXPECT_EQ(i == 0, results[i].contains("suppressions"));
  }
  // The resolved finding is described as it was in the earlier run.
  EXPECT_EQ("FMEA references component C9 (in F-2) but it is not in BOM",
            results[3]["message"]["text"]);

  EXPECT_EQ(Json::array({{{"kind", "external"},
                          {"status", "accepted"},
                          {"justification", "Covered by the supplier's FMEA"},
                          {"properties",
                           {{"waiverId", "W-2026-001"},
                            {"approvedBy", "A. Quality"},
                            {"scope", "entity"},
                            {"expiresAt", "2026-12-31T00:00:00+00:00"}}}}}),
            results[0]["suppressions"]);

  const Json& invocation = run["invocations"][0];
  EXPECT_TRUE(invocation["executionSuccessful"]);
  // The two verdicts differ on purpose: CONDITIONAL is passed in the options, while WARN belongs
  // to the scored result.
  EXPECT_EQ("CONDITIONAL", invocation["properties"]["gateVerdict"]);
  EXPECT_EQ("WARN", invocation["properties"]["scoreVerdict"]);
  EXPECT_EQ(79, invocation["properties"]["score"]);
  EXPECT_EQ("PENDING", invocation["properties"]["signoffStatus"]);

  // This id comes from the delta and names the earlier run, not the run_id given in the options.
  EXPECT_EQ("run-20260301-080000-aaaaaa", run["properties"]["baseRunId"]);
  EXPECT_EQ(Json::array({"DUPLICATE_FAILURE_MODE: disabled (weight 0)",
                         "waiver W-2026-004: active but matched no finding"}),
            run["properties"]["notChecked"]);
}

TEST(BuildSarif, WithoutComparisonOrInputsOnlyTheFindingsRemain) {
  const Json run = build_sarif(current_result(), sensor_config())["runs"][0];
  ASSERT_EQ(3u, run["results"].size());
  for (const Json& r : run["results"]) {
    EXPECT_FALSE(r.contains("baselineState")) << r["ruleId"];
    EXPECT_FALSE(r.contains("suppressions")) << r["ruleId"];
    // Nothing to point at: the entity alone locates the finding.
    EXPECT_FALSE(r["locations"][0].contains("physicalLocation")) << r["ruleId"];
    EXPECT_EQ(1u, r["locations"][0]["logicalLocations"].size());
  }
  // Without a source root the base is left out, while artifacts and notChecked stay as empty
  // arrays. With no gate verdict in the options, the score's WARN takes its place.
  EXPECT_FALSE(run.contains("originalUriBaseIds"));
  EXPECT_EQ(Json::array(), run["artifacts"]);
  EXPECT_EQ(Json::array(), run["properties"]["notChecked"]);
  EXPECT_EQ("WARN", run["invocations"][0]["properties"]["gateVerdict"]);
}

TEST(BuildSarif, InputsOutsideTheSourceRootStayAbsolute) {
  // The root lies deeper than the input. The URI must then be absolute, not a relative one that
  // climbs up with dots.
  SarifOptions options{.inputs = {{"bom", "/work/board/bom.csv"}},
                       .source_root = "/work/board/sub"};
  const Json run =
      build_sarif(current_result(), sensor_config(), options)["runs"][0];
  EXPECT_EQ(Json({{"uri", "file:///work/board/bom.csv"}}),
            run["artifacts"][0]["location"]);
}

TEST(PathUri, PercentEncodesAllButUnreservedBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.csv", "file:///a/b.csv"},
      {"/a b/c%d.csv", "file:///a%20b/c%25d.csv"},
      {"/Pr\u00fcfung/bom?.csv", "file:///Pr%C3%BCfung/bom%3F.csv"},
      {"rel/x-y_z~1.csv", "rel/x-y_z~1.csv"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(uri, _path_uri(path)) << path;
}

// The log is written straight into its text; these are the bytes the log
// had when it was rendered from a tree, for texts that need escaping, a
// delta with a resolved finding and waivers, one with changed evidence.
TEST(FormatSarif, KeepsTheBytesOfTheTreeRendering) {
  // Must stay in scope while format_sarif runs, since the options point at its delta.
  const TrickyExport x = tricky_export();
  EXPECT_EQ(
      util::read_file(tarven::testing::repo_fixtures() / "reports" /
                      "tricky.sarif"),
      format_sarif(x.result, x.config,
                   {.run_id = "run-20260302-080000-bbbbbb",
                    .gate_verdict = models::GateVerdict::FAIL,
                    .waivers = x.waivers,
                    .evidence_changed_waivers = {"W-2026-001"},
                    .delta = &x.delta,
                    .inputs = {{"bom", "/work/board/bom.csv"},
                               {"fmea", "/shared/FMEA files/dfmea #2.xlsx"},
                               {"netlist", "/work/board/board.kicad_sch"}},
                    .not_checked = tricky_texts(),
                    .source_root = "/work"}));

  // Thousands of findings: the layout stays the renderer's, line feed last.
  const std::string heavy = format_sarif(tricky_result(5000), sensor_config());
  // Parsing the text and rendering it again must give the same bytes. This checks layout and
  // escaping for a large log, not whether the findings in it are right.
  EXPECT_EQ(util::render_document(util::parse_json(heavy)) + "\n", heavy);
}

}  // namespace
}  // namespace tarven::reporters
