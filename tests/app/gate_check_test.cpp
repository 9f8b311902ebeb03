/*
 * Runs complete gate checks in a temporary project and checks three things: the returned outcome,
 * what is filed under .tarven, and how each stage fails. The fixture sets up a configuration, a
 * BOM and a workbook; a test then changes one file or option and calls check with a second of its
 * own, so that successive runs are ordered in time. Failures in the root, configuration, input and
 * gate composition stages surface as GateCheckError with the stage in the message. Audit, delta
 * and waiver problems let the run finish, and the tests read the warnings back through
 * WarningCapture.
 */
#include "app/gate_check.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "adapters/bom.h"
#include "app/coverage_notes.h"
#include "governance/audit.h"
#include "state/store.h"
#include "support/temp_dir.h"
#include "util/hash.h"
#include "util/json_io.h"
#include "util/log.h"
#include "waiver/store.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;

// Ends inside the inputs block, so a test can append a further input setting indented by two
// spaces. The fixture does not create the schematic named here, so tests that keep this
// configuration run without a netlist.
const char* kConfig =
    "project:\n  name: regulator-board\ninputs:\n  bom: bom.csv\n"
    "  fmea: dfmea.xlsx\n  netlist: missing.kicad_sch\n";

// Every component of the workbook's rows plus R9, which no row covers.
// Without values nothing can mismatch the rows' item texts.
const char* kBom =
    "Reference,Value\nJ1,\nF1,\nD2,\nU1,\nC1,\nC2,\nC3,\nD1,\nR1,\nR2,\nR9,"
    "0R\n";

// The second shows up in the run id: clock_at(1) gives ids that begin with run-20260504-100001-.
// Runs in one project take rising values, which keeps "latest" well defined.
util::Clock clock_at(int second) {
  return util::fixed_clock(util::from_utc_parts({2026, 5, 4, 10, 0, second, 0}));
}

class GateCheck : public ::testing::Test {
 protected:
  GateCheck() {
    util::log_silence(true);
    dir_.write(".tarven.yml", kConfig);
    dir_.write("bom.csv", kBom);
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  dir_.path() / "dfmea.xlsx");
  }
  ~GateCheck() override { util::log_silence(false); }

  // Takes the options by value and overwrites their clock, so a clock set by the caller has no
  // effect; the time comes from second alone.
  GateCheckOutcome check(int second, GateCheckOptions options = {}) {
    options.clock = clock_at(second);
    return run_gate_check_full(dir_.path(), options);
  }

  // Reads the log back from disk through a new logger and keeps the order of the entries, so tests
  // can check that the attempt comes before the success.
  std::vector<std::string> audit_actions() const {
    std::vector<std::string> out;
    for (const auto& e : governance::AuditLogger(dir_.path()).read_all())
      out.push_back(e.action);
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(GateCheck, FilesTheRunAndAnswersInOrder) {
  const GateCheckOutcome first = check(1);
  const Json& r = to_json(first);
  // Collected by iterating, so the comparison below covers the order of the keys too.
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(
      (std::vector<std::string>{"run_id", "score", "verdict", "gate_verdict",
                                "delta", "violations_count", "decision_trace",
                                "artifact", "project_root"}),
      keys);
  const std::string run_id = r["run_id"];
  // A result of 0 from rfind with position 0 means "starts with"; the end of the id is left open.
  EXPECT_EQ(0u, run_id.rfind("run-20260504-100001-", 0));
  // Null because this call did not ask for a comparison; the later call with compare_latest gets
  // an object.
  EXPECT_TRUE(r["delta"].is_null());
  EXPECT_FALSE(r["decision_trace"].empty());

  // A store opened only now reads what the run left on disk, so the artifact must have been saved
  // and not merely returned.
  state::StateStore store(dir_.path());
  EXPECT_EQ(r["artifact"], *store.get_run(run_id));
  EXPECT_TRUE(fs::exists(dir_.path() / ".tarven" / "audit" /
                         (run_id + "_decision_trace.json")));
  EXPECT_EQ(
      (std::vector<std::string>{"gate.check.attempt", "gate.check.success"}),
      audit_actions());

  // The schematic is configured but missing: no error and no netlist hash.
  EXPECT_FALSE(first.netlist_read);
  const auto record = store.get_latest_run_record();
  ASSERT_TRUE(record);
  // An input that was not read has no entry at all, rather than an entry with an empty hash.
  EXPECT_EQ(0u, record->input_hashes.count("netlist"));
  EXPECT_EQ(1u, record->input_hashes.count("bom"));

  // Unchanged inputs: same baseline, new run id, and a delta on request.
  const GateCheckOutcome second = check(2, {.compare_latest = true});
  EXPECT_NE(run_id, to_json(second)["run_id"]);
  EXPECT_EQ(r["artifact"]["project"]["baseline_id"],
            to_json(second)["artifact"]["project"]["baseline_id"]);
  ASSERT_TRUE(to_json(second)["delta"].is_object());
  // The second run sees the same files as the first, so none of its violations is new.
  EXPECT_EQ(0, to_json(second)["delta"]["new_count"]);
}

TEST_F(GateCheck, WaivedErrorNeedsSignoff) {
  // Fixes the starting point: without a waiver both verdicts are FAIL, so the change seen below
  // comes from the waiver alone.
  const GateCheckOutcome unwaived = check(1);
  ASSERT_EQ("FAIL", to_json(unwaived)["verdict"]);
  ASSERT_EQ("FAIL", to_json(unwaived)["gate_verdict"]["verdict"]);

  // Written to the project's own waiver folder, where the next check picks it up. Its time lies
  // between the two runs, at seconds 1 and 3.
  waiver::WaiverStore(dir_.path() / ".tarven" / "waivers", clock_at(2))
      .create({.check_id = "COVERAGE_GAP",
               .entity_id = "R9",
               .rationale = "Zero-ohm link, no failure mode of its own",
               .approved_by = "q.lead"});
  // Kept by value, because the outcome is a temporary that is gone at the end of this statement.
  const Json r = to_json(check(3));
  EXPECT_EQ("FAIL", r["verdict"]);  // the score-based verdict is unchanged
  const Json& gate = r["gate_verdict"];
  EXPECT_EQ("CONDITIONAL", gate["verdict"])
      << r["artifact"]["violations"].dump(1);
  // A waived error lifts the gate only as far as CONDITIONAL: a person still has to sign, so both
  // states are PENDING and the rationale is empty.
  EXPECT_EQ(true, gate["requires_human_signoff"]);
  EXPECT_EQ("PENDING", gate["signoff_status"]);
  EXPECT_EQ("PENDING", gate["approval_state"]);
  EXPECT_EQ("", gate["rationale"]);
  // The last entry of the trace, so the approval state is resolved after the other recorded steps.
  EXPECT_EQ(
      "approval_state_resolution: Resolve approval state from signoff store "
      "[APPLIED]",
      r["decision_trace"].back());
}

TEST_F(GateCheck, FatalStagesNameThemselves) {
  // A second folder outside the fixture's project. The first three failures build on each other in
  // it: no folder, then no configuration, then a configuration without inputs. The last case uses
  // the fixture's complete project, since it has to get past all of those stages.
  testing::TempDir empty;
  testing::expect_error<GateCheckError>(
      [&] { run_gate_check(empty.path() / "nope"); },
      "Project root does not exist: " + (empty.path() / "nope").string());
  EXPECT_FALSE(fs::exists(empty.path() / "nope"));

  testing::expect_error<GateCheckError>(
      [&] { run_gate_check(empty.path()); },
      "Config load failed: Config file not found: " +
          (empty.path() / ".tarven.yml").string());
  // A folder that is no project is left exactly as it was.
  EXPECT_FALSE(fs::exists(empty.path() / ".tarven"));

  empty.write(".tarven.yml", "project:\n  name: x\n");
  testing::expect_error<GateCheckError>(
      [&] { run_gate_check(empty.path()); },
      "Input parsing failed: BOM file path not specified (use --bom or "
      ".tarven.yml inputs.bom)");

  testing::expect_error<GateCheckError>(
      [&] { check(1, {.trace_detail = "verbose"}); },
      "Gate composition failed: 'verbose' is not a valid TraceDetailLevel");
  // The bad detail level is noticed only when the gate is composed. By then the run has been
  // filed, so one run is listed even though the call failed.
  EXPECT_EQ(1u, state::StateStore(dir_.path()).list_runs().size());
}

// Warning lines the process log receives while it lives, without stamps.
class WarningCapture {
 public:
  // Lifts the silence set by the GateCheck fixture, since a silenced log would leave nothing to
  // capture. The file goes to this object's own folder, so the project under test is not touched.
  WarningCapture() {
    util::log_silence(false);
    util::log_to_file(dir_.path() / "log.txt");
  }
  // Puts back the silent state that the fixture set up, and so belongs inside GateCheck tests. The
  // body runs before dir_ is destroyed, so the log has left the file by the time its folder goes.
  ~WarningCapture() {
    util::log_to_stderr();
    util::log_silence(true);
  }
  // Keeps the warnings of one logger and cuts each line after its first ": ", which ends the
  // logger's name. Later colons belong to the message and stay, as in "Waiver store loading failed
  // (non-fatal): ".
  std::vector<std::string> lines() const {
    std::ifstream in(dir_.path() / "log.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find(" [WARNING] tarven.api.service: ") != std::string::npos)
        out.push_back(line.substr(line.find(": ") + 2));
    return out;
  }

 private:
  testing::TempDir dir_;
};

TEST_F(GateCheck, AuditFailuresDoNotStopTheCheck) {
  // A directory in place of the log file makes each audit write fail, both the attempt and the
  // success entry.
  fs::create_directories(dir_.path() / ".tarven" / "audit.jsonl");
  WarningCapture log;
  const Json r = to_json(check(1));
  EXPECT_FALSE(r["run_id"].get<std::string>().empty());
  EXPECT_EQ((std::vector<std::string>{
                "Audit log write failed for gate.check.attempt",
                "Audit log write failed for gate.check.success"}),
            log.lines());
}

TEST_F(GateCheck, OptionalVerdictStagesWarnAndGoOn) {
  const std::string first = to_json(check(1))["run_id"];
  // Takes away the artifact that the comparison below would need, which leaves the delta null.
  fs::remove(dir_.path() / ".tarven" / "runs" / (first + ".json"));

  // A waiver gone overdue whose record no longer validates once rewritten.
  const auto waiver =
      waiver::WaiverStore(dir_.path() / ".tarven" / "waivers", clock_at(2))
          .create({.check_id = "COVERAGE_GAP",
                   .entity_id = "R9",
                   .rationale = "Zero-ohm link",
                   .approved_by = "q.lead",
                   .expires_at = "2026-05-04T10:00:30+00:00"});
  const fs::path file =
      dir_.path() / ".tarven" / "waivers" / (waiver.waiver_id + ".json");
  // Edited as plain JSON in the file, past the store's create call, because the aim is a record
  // that the store itself refuses later. The waiver was made at 10:00:02 and expires at 10:00:30,
  // so the check at 10:00:40 finds it overdue and has to deal with it.
  Json stored = *util::read_json_file(file);
  stored["rationale"] = "";
  util::atomic_write_json(file, stored, ".waiver_");

  // Started after the setup, so the count below covers the second check only.
  WarningCapture log;
  const Json r = to_json(check(40, {.compare_latest = true}));
  EXPECT_TRUE(r["delta"].is_null());  // the previous artifact is gone
  EXPECT_EQ("FAIL", r["gate_verdict"]["verdict"]);  // composed without waivers
  const std::vector<std::string> lines = log.lines();
  // Exactly one line, though two optional stages came up short: the lost artifact gives a null
  // delta without a warning from this logger, and only the waiver store reports its failure.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("Waiver store loading failed (non-fatal): ", 0))
      << lines[0];
}

TEST_F(GateCheck, OverridesReplaceConfiguredInputs) {
  dir_.write("other/bom.csv", "Reference\nJ1\n");
  const Json r = to_json(
      check(1, {.config_overrides = {
                    {"bom", (dir_.path() / "other" / "bom.csv").string()}}}));
  // The fixture's BOM has 11 components and the other file has one, so 1 shows that the override
  // replaced the configured path and did not add to it.
  EXPECT_EQ(1, r["artifact"]["summary"]["total_components"]);
}

// Each input is read and hashed once: the artifact and the filed record carry
// the digest of the file's bytes (before any decoding), and the parsed BOM is
// the one its own reader gives.
TEST_F(GateCheck, RecordsTheDigestsOfTheBytesItParsed) {
  const fs::path shared = testing::shared_fixtures();
  fs::copy_file(shared / "bom" / "bom_utf8_bom_crlf.csv",
                dir_.path() / "marked.csv");
  fs::copy_file(shared / "kicad" / "power_regulator.kicad_sch",
                dir_.path() / "board.kicad_sch");
  dir_.write(".tarven.yml",
             "project:\n  name: regulator-board\ninputs:\n  bom: marked.csv\n"
             "  fmea: dfmea.xlsx\n  netlist: board.kicad_sch\n");
  const GateCheckOutcome outcome = check(1);
  EXPECT_TRUE(outcome.netlist_read);
  const Json artifact = to_json(outcome)["artifact"];
  EXPECT_EQ(static_cast<long long>(
                adapters::parse_bom(dir_.path() / "marked.csv").size()),
            artifact["summary"]["total_components"]);

  // Computed from the files on disk, independently of the run, and then used twice: key by key
  // against the artifact, and whole against the filed record.
  models::TextMap expected;
  for (const auto& [key, file] : {std::pair{"bom", "marked.csv"},
                                  {"fmea", "dfmea.xlsx"},
                                  {"netlist", "board.kicad_sch"}}) {
    expected[key] = util::sha256_file_hex(dir_.path() / file);
    EXPECT_EQ(expected[key], artifact["inputs"][key]["sha256"]) << key;
  }
  // The configuration's digest appears in the artifact only. The record's input_hashes equals the
  // three-entry map exactly, so a config entry there would fail the test.
  EXPECT_EQ(util::sha256_file_hex(dir_.path() / ".tarven.yml"),
            artifact["inputs"]["config"]["sha256"]);
  const auto record = state::StateStore(dir_.path()).get_latest_run_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(expected, record->input_hashes);

  // A configured BOM that is gone ends the check, unlike the schematic in the fixture's
  // configuration, whose absence is tolerated.
  fs::remove(dir_.path() / "marked.csv");
  testing::expect_error<GateCheckError>(
      [&] { check(2); }, "Input parsing failed: File not found: " +
                             (dir_.path() / "marked.csv").string());
}

// A grouped BOM row gives a component per designator; a row whose quantity
// disagrees is named in the log and in the list of what was not checked.
TEST_F(GateCheck, SplitsGroupedBomRowsAndNotesQuantitiesThatDisagree) {
  // The four rows use a comma, spaces, a range and semicolons. They give 2 + 3 + 2 + 4 = 11
  // components, so the second row contributes all three of its designators although its quantity
  // says 2. The note calls it row 3 because the header is row 1.
  dir_.write("bom.csv",
             "Reference,Qty\n\"J1,F1\",2\n\"D2 U1 C1\",2\nC2-C3,2\n"
             "D1;R1;R2;R9,4\n");
  WarningCapture warnings;
  GateCheckOutcome outcome = check(1);
  EXPECT_EQ(11, to_json(outcome)["artifact"]["summary"]["total_components"]);
  const std::string note =
      "BOM row 3 ('D2 U1 C1'): quantity 2, but 3 designators";
  EXPECT_EQ(std::vector<std::string>{note}, outcome.bom_not_checked);
  const auto items = not_checked_items(outcome);
  EXPECT_NE(items.end(), std::find(items.begin(), items.end(), note));
  EXPECT_EQ(std::vector<std::string>{note}, warnings.lines());

  dir_.write(".tarven.yml",
             std::string(kConfig) + "  bom_split_references: false\n");
  outcome = check(2);
  // Without splitting, each of the four rows is one component. The quantity note still appears, so
  // the comparison does not depend on the split.
  EXPECT_EQ(4, to_json(outcome)["artifact"]["summary"]["total_components"]);
  EXPECT_EQ(std::vector<std::string>{note}, outcome.bom_not_checked);
}

// The inputs are read side by side (a schematic that cannot be measured
// keeps them so here), yet a failure is the one a reading in turn would meet
// first: BOM, then workbook, then schematic. Small inputs read in turn keep
// the same order.
TEST_F(GateCheck, InputFailuresKeepTheirOrder) {
  // A directory with a schematic's name exists but cannot be read as a file, so reading it is a
  // failure and not a netlist that is simply absent.
  fs::create_directories(dir_.path() / "folder.kicad_sch");
  dir_.write("broken.xlsx", "not a workbook");
  struct Case {
    const char* inputs;
    // Only the start is compared, since some messages continue with text from the workbook reader
    // or the system.
    std::string starts_with;
  } cases[] = {
      {"  bom: gone.csv\n  fmea: broken.xlsx\n  netlist: folder.kicad_sch\n",
       "Input parsing failed: File not found: " +
           (dir_.path() / "gone.csv").string()},
      {"  bom: gone.csv\n  fmea: broken.xlsx\n",
       "Input parsing failed: File not found: " +
           (dir_.path() / "gone.csv").string()},
      {"  bom: bom.csv\n  netlist: folder.kicad_sch\n",
       "Input parsing failed: FMEA file path not specified"},
      {"  bom: bom.csv\n  fmea: broken.xlsx\n  netlist: folder.kicad_sch\n",
       "Input parsing failed: " + (dir_.path() / "broken.xlsx").string() +
           ": Failed to open FMEA Excel: "},
      {"  bom: bom.csv\n  fmea: dfmea.xlsx\n  netlist: folder.kicad_sch\n",
       "Input parsing failed: filesystem error: Is a directory"},
  };
  // Each case repairs the input that failed first in an earlier one: with the BOM in place the
  // workbook is reported, and with the workbook in place the schematic is.
  for (const Case& c : cases) {
    dir_.write(".tarven.yml",
               std::string("project:\n  name: b\ninputs:\n") + c.inputs);
    try {
      check(1);
      // Reached only if the check did not throw; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.inputs;
    } catch (const GateCheckError& e) {
      EXPECT_EQ(0u, std::string(e.what()).rfind(c.starts_with, 0))
          << c.inputs << e.what();
    }
  }
  // A failure while reading inputs comes before anything is filed, so five failed checks leave no
  // run behind.
  EXPECT_TRUE(state::StateStore(dir_.path()).list_runs().empty());
}

TEST_F(GateCheck, InputFailuresNameTheirFileAndShowNoBytes) {
  dir_.write("broken.xlsx", "not a workbook");
  // Control characters without a single NUL, so the refusal cannot rest on NUL bytes alone. The
  // length 18 covers the whole text: 11 bytes, the comma, 5 bytes and the line end.
  dir_.write("noise.csv", std::string("R\x01\x02\x03\x04\x05\x06\x07\x08\x0e"
                                      "\x0f,\x10\x11\x12\x13\x14\n",
                                      18));
  // The length is needed because a string built from the bare literal would end at the NUL after
  // "R1". The literal has 14 characters, and 15 takes in its closing NUL as well, so the file
  // holds two NUL bytes.
  dir_.write("nul.csv", std::string("Reference\nR1\0\n", 15));
  const std::string root = dir_.path().string() + "/";
  struct Case {
    const char* inputs;
    // Consists of the stage, the full path and a fixed reason, with nothing quoted from the file,
    // so binary data does not reach the user's terminal or log by way of the error.
    std::string message;
  } cases[] = {
      {"  bom: noise.csv\n  fmea: dfmea.xlsx\n",
       "Input parsing failed: " + root +
           "noise.csv: The BOM is neither CSV text nor a workbook: it holds "
           "binary data"},
      {"  bom: nul.csv\n  fmea: dfmea.xlsx\n",
       "Input parsing failed: " + root +
           "nul.csv: The BOM is neither CSV text nor a workbook: it holds "
           "binary data"},
      {"  bom: bom.csv\n  fmea: broken.xlsx\n",
       "Input parsing failed: " + root +
           "broken.xlsx: Failed to open FMEA Excel: not an XLSX workbook (Not "
           "a zip archive)"},
  };
  for (const Case& c : cases) {
    dir_.write(".tarven.yml",
               std::string("project:\n  name: b\ninputs:\n") + c.inputs);
    testing::expect_error<GateCheckError>([&] { check(1); }, c.message);
  }
}

}  // namespace
}  // namespace tarven::app
