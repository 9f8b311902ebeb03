// tarven change-check end to end: exit status by verdict, the summary, the
// report file, and the failures that end with status 1.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/json_io.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The result of one run. The status stays -1 unless the shell exits normally, so a run ended by a
// signal cannot be mistaken for an exit status of 0.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps an argument in single quotes for the shell. A quote inside closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'. Spaces and dollar signs then reach the
// command unchanged.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the real executable through the shell on files the tests create. GoogleTest builds a new
// fixture object for each test, so the tests can reuse names such as fmea.xlsx without sharing
// files.
class ChangeCheckCommand : public ::testing::Test {
 protected:
  // The subcommand is added here, so args holds only its options.
  Outcome tarven(const std::vector<std::string>& args) {
    std::string command = quoted(TARVEN_EXE) + " change-check";
    for (const auto& arg : args) command += " " + quoted(arg);
    const fs::path err_file = dir_.path() / "stderr.txt";
    // popen reads standard output only, so standard error goes to a file. This keeps the two
    // apart, which the tests need in order to tell which stream carried the summary.
    command += " 2>" + quoted(err_file.string());
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    // The pipe has to be drained before pclose: a command with more output than the pipe holds
    // would otherwise block or be cut off.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      run.out.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose returns a wait status, not the exit status itself; the macros take the 30 of a FAIL
    // out of it.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Read after pclose, when the command has finished writing. The next run overwrites the file,
    // so the text is kept in the Outcome.
    run.err = util::read_file(err_file);
    return run;
  }

  // FMEA with one safety row F-1 on F1 (requirement REQ-1) and row F-2 on U1.
  fs::path fmea(const std::string& name, double u1_severity,
                const std::string& u1_detection = "ICT") {
    const fs::path path = dir_.path() / name;
    lxw_workbook* workbook = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "DFMEA");
    const char* header[] = {
        "ID",         "Item",      "Failure Mode",      "Severity",
        "Occurrence", "Detection", "Detection Control", "Linked Components",
        "Req ID"};
    for (lxw_col_t c = 0; c < 9; ++c)
      worksheet_write_string(sheet, 0, c, header[c], nullptr);
    // nullptr marks the three rating columns, which are filled with numbers further down; the null
    // tests in the loop skip them.
    const char* f1[] = {"F-1",   "Input fuse F1", "Does not open", nullptr,
                        nullptr, nullptr,         "Fuse test",     "F1",
                        "REQ-1"};
    const char* u1[] = {
        "F-2",   "LDO regulator U1",   "Output low", nullptr, nullptr,
        nullptr, u1_detection.c_str(), "U1",         ""};
    for (lxw_col_t c = 0; c < 9; ++c) {
      if (f1[c]) worksheet_write_string(sheet, 1, c, f1[c], nullptr);
      // The second test leaves out empty texts, so U1 has no requirement cell and a change to it
      // cannot involve REQ-1.
      if (u1[c] && *u1[c]) worksheet_write_string(sheet, 2, c, u1[c], nullptr);
    }
    // Column 3 is Severity: F-1 is fixed at 10, the safety row, and F-2 takes the caller's value.
    // Occurrence and Detection are 2 and 3 in both rows, so severity is what differs between two
    // revisions.
    worksheet_write_number(sheet, 1, 3, 10, nullptr);
    worksheet_write_number(sheet, 2, 3, u1_severity, nullptr);
    for (lxw_row_t r = 1; r <= 2; ++r) {
      worksheet_write_number(sheet, r, 4, 2, nullptr);
      worksheet_write_number(sheet, r, 5, 3, nullptr);
    }
    // The file is written here, so the path can be handed to the command only after this call.
    EXPECT_EQ(LXW_NO_ERROR, workbook_close(workbook));
    return path;
  }

  // F1 and U1 are the same references that the FMEA rows link to, so this BOM is fully covered by
  // the workbook from fmea().
  fs::path bom(const std::string& name, const std::string& extra_lines = "") {
    return dir_.write(name,
                      "Reference,Value,MPN\nF1,1A,0451001\nU1,LDO,TLV733\n" +
                          extra_lines);
  }

  // Gives the four input options with their values. The same path may serve as old and new, which
  // is how a test keeps one side unchanged.
  std::vector<std::string> sides(const fs::path& old_bom,
                                 const fs::path& new_bom,
                                 const fs::path& old_fmea,
                                 const fs::path& new_fmea) {
    return {"--old-bom",  old_bom.string(),  "--new-bom",  new_bom.string(),
            "--old-fmea", old_fmea.string(), "--new-fmea", new_fmea.string()};
  }

  TempDir dir_;
};

TEST_F(ChangeCheckCommand, UnchangedDesignPasses) {
  const auto b = bom("bom.csv");
  const auto f = fmea("fmea.xlsx", 6);
  const Outcome run = tarven(sides(b, b, f, f));
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("Change check: PASS\nDiff events: 0   Errors: 0   Warnings: 0\n",
            run.out);
}

TEST_F(ChangeCheckCommand, FailsAndWritesTheReport) {
  // A changed fuse touches the safety row's requirement; the new C9 is
  // covered by no FMEA row.
  const auto old_bom = bom("old.csv");
  // F1 changes in both value and part number but counts as one event, and C9 is the second, hence
  // two diff events below. U1 is the same in both files.
  const auto new_bom = dir_.write(
      "new.csv",
      "Reference,Value,MPN\nF1,2A,0451002\nU1,LDO,TLV733\nC9,1u,GRM\n");
  const auto f = fmea("fmea.xlsx", 6);
  auto args = sides(old_bom, new_bom, f, f);
  // Nothing here creates the out folder, so the command has to create it before writing the
  // report.
  const fs::path report = dir_.path() / "out" / "report.json";
  args.insert(args.end(), {"--output", report.string()});
  const Outcome run = tarven(args);
  EXPECT_EQ(30, run.status) << run.err;
  EXPECT_EQ(
      "Change check: FAIL\n"
      "Diff events: 2   Errors: 2   Warnings: 0\n"
      "ERROR   [TRACE_NEW_COMPONENT] C9: New component C9 is not covered by "
      "any "
      "DFMEA entry\n"
      "        Action: Add a DFMEA entry for C9 or link it from an existing "
      "row\n"
      "ERROR   [SAFETY_REQ_TEST] REQ-1: Requirement REQ-1 is linked to a "
      "safety-relevant DFMEA row whose components changed\n"
      "        Action: Re-run and record the verification tests for "
      "requirement "
      "REQ-1\n"
      "Report: " +
          report.string() + "\n",
      run.out);
  const auto written = util::read_json_file(report);
  // Stops the test before the optional is dereferenced if the report is missing or unreadable.
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ("FAIL", (*written)["verdict"]);
  EXPECT_EQ(2, (*written)["metadata"]["total_errors"]);
  // The added part comes before the changed one, although F1 stands above C9 in the BOM.
  EXPECT_EQ("component_added", (*written)["diff_summary"][0]["event_type"]);
  EXPECT_EQ("C9", (*written)["diff_summary"][0]["entity_id"]);
  EXPECT_EQ("component_changed", (*written)["diff_summary"][1]["event_type"]);
}

TEST_F(ChangeCheckCommand, WarnsWithReportOnStandardOutput) {
  const auto b = bom("bom.csv");
  // Only the severity of F-2 moves, from 6 to 8. The two workbooks need different names because
  // both must exist when the command runs.
  auto args = sides(b, b, fmea("old.xlsx", 6), fmea("new.xlsx", 8));
  args.insert(args.end(), {"--output", "-"});
  const Outcome run = tarven(args);
  EXPECT_EQ(10, run.status) << run.err;
  // With "-" the JSON takes over standard output and the summary moves to standard error. Parsing
  // the whole output would fail if any summary text were mixed in.
  const Json report = util::parse_json(run.out);
  EXPECT_EQ("WARN", report["verdict"]);
  EXPECT_EQ("SEVERITY_CONTROL_REVIEW", report["warnings"][0]["rule_id"]);
  EXPECT_EQ("F-2", report["warnings"][0]["entity_id"]);
  EXPECT_EQ(0u, run.err.find("Change check: WARN\n")) << run.err;
}

TEST_F(ChangeCheckCommand, RulesFileChoosesTheRules) {
  // Raises the rule to an error and sets its threshold at 9. Without a rules file, the same step
  // from 6 to 8 gives a warning in the test above; with this one it passes, and 9 fails.
  const auto rules = dir_.write("rules.yaml", R"(rules:
  - id: SEVERITY_CONTROL_REVIEW
    severity: error
    when: {severity_gte: 9}
    message: "{entity_id} now {new_value}"
    action: "Review {entity_id}"
)");
  const auto b = bom("bom.csv");
  const auto old_fmea = fmea("old.xlsx", 6);
  auto args = sides(b, b, old_fmea, fmea("eight.xlsx", 8));
  args.insert(args.end(), {"--rules", rules.string()});
  EXPECT_EQ(0, tarven(args).status);  // 8 is below this file's threshold
  args = sides(b, b, old_fmea, fmea("nine.xlsx", 9));
  args.insert(args.end(), {"--rules", rules.string()});
  const Outcome run = tarven(args);
  EXPECT_EQ(30, run.status);
  // The placeholders are filled from the event: {entity_id} becomes F-2, and {new_value} becomes 9
  // without a decimal point, although the cell was written as a double.
  EXPECT_NE(std::string::npos,
            run.out.find("ERROR   [SEVERITY_CONTROL_REVIEW] F-2: F-2 now 9\n"));
}

TEST_F(ChangeCheckCommand, UnreadableInputsEndWithStatusOne) {
  const auto b = bom("bom.csv");
  const auto f = fmea("fmea.xlsx", 6);
  const fs::path missing = dir_.path() / "missing.csv";
  Outcome run = tarven(sides(missing, b, f, f));
  EXPECT_EQ(1, run.status);
  // The whole of standard error is compared, so an extra line would fail too. This message already
  // names the file, so no path is put in front of it.
  EXPECT_EQ("tarven change-check: File not found: " + missing.string() + "\n",
            run.err);

  // This parser message does not name a file, so the command puts the path first; that tells the
  // user which of the two BOMs is at fault.
  const auto bad_bom = dir_.write("bad.csv", "Ref No,Value\nR1,10k\n");
  run = tarven(sides(b, bad_bom, f, f));
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("tarven change-check: " + bad_bom.string() +
                ": Required column 'Reference' not found. "
                "Available columns: ['Ref No', 'Value'] "
                "(row 1, separator comma; searched rows 1-2)\n",
            run.err);

  // The entry has an id but no severity. The message counts entries from 1 and adds the id.
  const auto bad_rules =
      dir_.write("rules.yaml", "rules:\n  - id: TRACE_NEW_COMPONENT\n");
  auto args = sides(b, b, f, f);
  args.insert(args.end(), {"--rules", bad_rules.string()});
  run = tarven(args);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "tarven change-check: Rule entry 1 (TRACE_NEW_COMPONENT) has no "
      "'severity'\n",
      run.err);
  // A run that could not compare prints no verdict or partial summary on standard output.
  EXPECT_EQ("", run.out);
}

TEST_F(ChangeCheckCommand, MissingSideNeedsAllowMissing) {
  const auto b = bom("bom.csv");
  const auto f = fmea("fmea.xlsx", 6);
  const std::vector<std::string> args = {"--new-bom",  b.string(),
                                         "--old-fmea", f.string(),
                                         "--new-fmea", f.string()};
  Outcome run = tarven(args);
  // A missing option must be told apart from both success and unreadable input, which exits with
  // 1. The exact status is left open.
  EXPECT_NE(0, run.status);
  EXPECT_NE(1, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("--old-bom is required (or pass --allow-missing to "
                         "compare a missing side as empty)"))
      << run.err;

  auto allowed = args;
  allowed.push_back("--allow-missing");
  run = tarven(allowed);
  // Compared with an empty BOM, both components are new: covered by the
  // FMEA, but the new fuse sends its safety requirement back to test.
  EXPECT_EQ(30, run.status) << run.err;
  // The space after "Errors: 1" keeps a count such as 10 from matching. The warning count is not
  // checked here.
  EXPECT_EQ(0u, run.out.find("Change check: FAIL\nDiff events: 2   Errors: 1 "))
      << run.out;
}

TEST_F(ChangeCheckCommand, ExampleRevisionCFails) {
  const fs::path examples = fs::path(TARVEN_SOURCE_DIR) / "examples";
  const fs::path report = dir_.path() / "report.json";
  const fs::path markdown = dir_.path() / "report.md";
  // Writes both report formats in one run, while the summary still goes to standard output because
  // neither target is "-".
  const Outcome run = tarven(
      {"--old-bom", (examples / "demo-project" / "bom.csv").string(),
       "--new-bom", (examples / "demo-project-rev-c" / "bom.csv").string(),
       "--old-fmea", (examples / "demo-project" / "dfmea.xlsx").string(),
       "--new-fmea", (examples / "demo-project-rev-c" / "dfmea.xlsx").string(),
       "--output", report.string(), "--markdown", markdown.string()});
  EXPECT_EQ(30, run.status) << run.err;
  EXPECT_EQ(0u, run.out.find("Change check: FAIL\n"
                             "Diff events: 10   Errors: 3   Warnings: 1\n"))
      << run.out;
  const auto written = util::read_json_file(report);
  ASSERT_TRUE(written.has_value());
  // Collected errors first, then warnings, so the list checks both order and grouping: R8 and the
  // two requirements are the three errors, DF-013 the one warning.
  std::vector<std::string> entities;
  for (const auto& key : {"errors", "warnings"}) {
    for (const auto& r : (*written)[key]) entities.push_back(r["entity_id"]);
  }
  EXPECT_EQ(
      (std::vector<std::string>{"R8", "SYS-REQ-012", "SYS-REQ-013", "DF-013"}),
      entities);
  const std::string text = util::read_file(markdown);
  // The Markdown names the old inputs by the paths given on the command line, so the expected text
  // is built from the same path.
  EXPECT_EQ(0u, text.find("# Change review: FAIL\n\n- Old revision: " +
                          (examples / "demo-project" / "bom.csv").string() +
                          " and "))
      << text;
  EXPECT_NE(std::string::npos, text.find("| added | R8 |")) << text;
}

}  // namespace
}  // namespace tarven::testing
