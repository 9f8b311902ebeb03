// tarven check end to end, as a CI job runs it: the exit status of each
// verdict under each --fail-on threshold, the new-errors rule, the failures
// that end with status 1 or 2, the "Not checked" list, and the SARIF and
// JUnit files written relative to the working directory.

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "cli/check_project.h"
#include "util/json_io.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// Findings of the shipped board: the COVERAGE_GAP error on TP1 and four
// warnings, scored FAIL.
void shipped(const DemoProject&) {}

// Without TP1 only the four warnings remain: WARN.
void without_tp1(const DemoProject& p) { p.set_bom({"TP1"}); }

// The TP1 error waived: CONDITIONAL, pending sign-off.
void tp1_waived(const DemoProject& p) { p.waive("COVERAGE_GAP", "TP1"); }

// Without TP1 and with the four warning checks switched off: PASS.
void clean(const DemoProject& p) {
  p.set_bom({"TP1"});
  p.append_config(
      "scoring:\n"
      "  disabled_rules: [ORPHAN_FMEA, CONNECTIVITY_GAP, MISSING_CAUSE,\n"
      "                   DUPLICATE_FAILURE_MODE]\n");
}

TEST(CheckCommand, ExitStatusFollowsTheVerdictAndTheFailOnThreshold) {
  struct Case {
    const char* verdict;
    std::function<void(const DemoProject&)> setup;
    const char* fail_on;  // nullptr: the default
    int status;
  };
  const Case cases[] = {
      {"PASS", clean, nullptr, 0},
      {"PASS", clean, "fail", 0},
      {"WARN", without_tp1, nullptr, 10},
      {"WARN", without_tp1, "warn", 10},
      {"WARN", without_tp1, "conditional", 0},
      {"WARN", without_tp1, "fail", 0},
      {"CONDITIONAL", tp1_waived, nullptr, 20},
      {"CONDITIONAL", tp1_waived, "conditional", 20},
      {"CONDITIONAL", tp1_waived, "fail", 0},
      {"FAIL", shipped, nullptr, 30},
      {"FAIL", shipped, "conditional", 30},
      {"FAIL", shipped, "fail", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verdict) + " --fail-on " +
                 (c.fail_on ? c.fail_on : "(default)"));
    DemoProject project;
    c.setup(project);
    std::vector<std::string> args;
    if (c.fail_on) args = {"--fail-on", c.fail_on};
    const CommandRun run = project.check(args);
    EXPECT_EQ(c.status, run.status) << run.err;
    // A lenient threshold changes the exit status only, never the report.
    EXPECT_NE(std::string::npos,
              run.out.find("\nGate verdict: " + std::string(c.verdict)))
        << run.out;
  }
}

TEST(CheckCommand, FailOnNewErrorsFailsOnlyWhileTheErrorIsNew) {
  DemoProject project;
  without_tp1(project);
  ASSERT_EQ(10, project.check().status);

  // TP1 comes back waived: CONDITIONAL by itself, FAIL as a new error.
  project.set_bom({});
  project.waive("COVERAGE_GAP", "TP1");
  CommandRun run = project.check({"--fail-on-new-errors"});
  EXPECT_EQ(30, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("\nGate verdict: FAIL")) << run.out;

  // Compared with that run the error is no longer new.
  run = project.check({"--fail-on-new-errors"});
  EXPECT_EQ(20, run.status) << run.err;
  run = project.check({"--fail-on-new-errors", "--fail-on", "fail"});
  EXPECT_EQ(0, run.status) << run.err;
}

TEST(CheckCommand, ACheckThatCannotRunExitsOne) {
  DemoProject project;
  fs::remove(project.root() / "dfmea.xlsx");
  CommandRun run = project.check();
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(0u, run.err.find("tarven check: Input parsing failed: ")) << run.err;
  EXPECT_EQ("", run.out);

  run = project.tarven({"check", "no-such-folder"});
  EXPECT_EQ(1, run.status) << run.out;
  EXPECT_EQ(0u, run.err.find("tarven check: ")) << run.err;
}

// One net of 1,500 parts paired in full gives over a million findings; under
// a 1 GB address-space cap the check runs out of memory on purpose. That must
// end as a check that could not run, never as an abort. AddressSanitizer
// reserves more address space than the cap allows, so its build skips this.
TEST(CheckCommand, RunningOutOfMemoryExitsOneWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space cap and AddressSanitizer do not mix";
#endif
  DemoProject project;
  std::string nodes;
  for (int i = 1; i <= 1500; ++i)
    nodes += "(node (ref \"C" + std::to_string(i) + "\") (pin \"2\"))";
  std::ofstream(project.root() / "big.net")
      << "(export (version \"E\") (nets (net (code \"1\") (name \"GND\") "
      << nodes << ")))";
  project.append_config(
      "checks:\n  connectivity:\n    max_net_components: 0\n");
  const CommandRun run =
      run_command("ulimit -v 1000000 && " + shell_quoted(TARVEN_EXE) +
                      " check project --netlist big.net --color never",
                  project.dir(), project.dir() / "stderr.txt");
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(0u, run.err.find("tarven check: ")) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("out of memory: the inputs need more memory than this "
                         "process could get"))
      << run.err;
}

TEST(CheckCommand, UsageErrorsExitTwo) {
  DemoProject project;
  const std::vector<std::vector<std::string>> cases = {
      {"check", "project", "--fail-on", "never"},
      {"check", "project", "--no-such-option"},
      {"check", "project", "--sarif"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const CommandRun run = project.tarven(args);
    EXPECT_EQ(2, run.status) << run.out << run.err;
    EXPECT_FALSE(fs::exists(project.root() / ".tarven" / "runs"));
  }
}

TEST(CheckCommand, HelpListsEveryExitStatusAndTheExports) {
  DemoProject project;
  const CommandRun run = project.tarven({"check", "--help"});
  EXPECT_EQ(0, run.status);
  for (const char* text :
       {"0 PASS, 10 WARN, 20 CONDITIONAL, 30 FAIL", "1 the check could not run",
        "2 usage error", "--fail-on", "--fail-on-new-errors", "--sarif",
        "--junit"})
    EXPECT_NE(std::string::npos, run.out.find(text)) << text;
}

TEST(CheckCommand, ListsWhatWasNotChecked) {
  DemoProject project;
  // A waiver on a warning covers nothing that blocks the gate.
  const std::string stale = project.waive("MISSING_CAUSE", "DF-033");
  fs::remove(project.root() / "sensor_node.kicad_sch");
  project.append_config(
      "scoring:\n  disabled_rules: [DUPLICATE_FAILURE_MODE]\n");
  const CommandRun run = project.check({"--color", "never"});
  EXPECT_EQ(30, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("Not checked:\n"
                         "  - DUPLICATE_FAILURE_MODE: disabled (weight 0)\n"
                         "  - CONNECTIVITY_GAP: schematic not found: "
                         "sensor_node.kicad_sch, connections not checked\n"
                         "  - waiver " +
                         stale + ": active but matched no finding\n"))
      << run.out;
}

TEST(CheckCommand, WritesBothExportsRelativeToTheWorkingDirectory) {
  DemoProject project;
  project.waive("COVERAGE_GAP", "TP1");
  const CommandRun run =
      project.check({"--sarif", "ci/out/gate.sarif", "--junit", "ci/gate.xml",
                     "--fail-on", "fail"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("SARIF written to ci/out/gate.sarif"))
      << run.err;
  EXPECT_FALSE(fs::exists(project.root() / "ci"));

  const Json sarif =
      util::parse_json(util::read_file(project.dir() / "ci/out/gate.sarif"));
  const Json& result_list = sarif["runs"][0]["results"];
  ASSERT_EQ(5u, result_list.size());
  EXPECT_EQ("TP1",
            result_list[0]["locations"][0]["logicalLocations"][0]["name"]);
  EXPECT_EQ("project/bom.csv",
            result_list[0]["locations"][0]["physicalLocation"]["artifactLocatio"
                                                               "n"]["uri"]);
  EXPECT_EQ("accepted", result_list[0]["suppressions"][0]["status"]);
  EXPECT_EQ("CONDITIONAL",
            sarif["runs"][0]["invocations"][0]["properties"]["gateVerdict"]);

  pugi::xml_document junit;
  ASSERT_TRUE(junit.load_file((project.dir() / "ci/gate.xml").c_str()));
  const pugi::xml_node root = junit.child("testsuites");
  EXPECT_EQ(9, std::distance(root.children("testsuite").begin(),
                             root.children("testsuite").end()));
  EXPECT_EQ(5, root.attribute("failures").as_int());
  // Five checks with one finding each, four clean checks.
  EXPECT_EQ(9, root.attribute("tests").as_int());
}

TEST(CheckCommand, AnExportThatCannotBeWrittenExitsOne) {
  DemoProject project;
  std::ofstream(project.dir() / "blocker") << "a file, not a folder";
  fs::create_directory(project.dir() / "taken");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--sarif", "blocker/gate.sarif"},
       "tarven check: cannot write SARIF file blocker/gate.sarif: cannot "
       "create "
       "folder blocker: "},
      {{"--junit", "taken"}, "tarven check: cannot write JUnit file taken: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandRun run = project.check(c.args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
  }
}

}  // namespace
}  // namespace tarven::testing
