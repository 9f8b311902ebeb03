/*
 * Checks how a run's final verdict is worked out of its decision trace, how traces and sign-offs
 * on disk are joined per run, and how a folder is told to be a project or not. The verdict rules
 * are fixed first on parsed steps, and a scan of the raw text is then held to the same answers.
 * The RunRecords tests write trace and sign-off files into a temporary state folder, read them
 * through the class, then change the files and read again through new objects. Project probing is
 * tested apart from these, on a small folder tree of its own.
 */
#include "app/run_record.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/project_probe.h"
#include "signoff/store.h"
#include "support/temp_dir.h"
#include "util/json_io.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using tarven::testing::TempDir;

// Builds one trace entry in the shape the tests write to disk. Only the step name and its output
// vary between calls, so those two decide every verdict expected below.
Json step(const std::string& name, Json output) {
  return {{"step", name},
          {"description", ""},
          {"input_state", Json::object()},
          {"output_state", std::move(output)},
          {"applied", true}};
}

TEST(ComposedVerdict, IsTheDeterminedVerdictAsThePoliciesLeftIt) {
  const Json determined = step("verdict_determination", {{"verdict", "PASS"}});
  struct Case {
    const char* name;
    Json steps;
    std::optional<std::string> verdict;
  };
  // The determined verdict is the start and each later new_verdict replaces it: PASS, then WARN,
  // then FAIL gives FAIL. A new_verdict with no determination before it counts for nothing, and so
  // does a policy step that carries no new_verdict. In the damaged list the text entry and the
  // numeric verdict 7 are passed over, and the sound step after them still gives PASS.
  const Case cases[] = {
      {"no steps", Json::array(), std::nullopt},
      {"not a list", Json::object(), std::nullopt},
      {"determined only", Json::array({determined}), "PASS"},
      {"policy unchanged",
       Json::array({determined, step("policy_version_mismatch",
                                     {{"verdict_unchanged", true}})}),
       "PASS"},
      {"policy changed",
       Json::array(
           {determined,
            step("policy_version_mismatch", {{"new_verdict", "WARN"}}),
            step("policy_fail_on_new_errors", {{"new_verdict", "FAIL"}})}),
       "FAIL"},
      {"change before the verdict is no verdict",
       Json::array({step("policy_version_mismatch", {{"new_verdict",
                                                      "WAR"
                                                      "N"}})}),
       std::nullopt},
      {"damaged steps",
       Json::array({"text", step("verdict_determination", {{"verdict", 7}}),
                    determined}),
       "PASS"},
  };
  // The row's name is streamed so that a failure says which case broke.
  for (const Case& c : cases)
    EXPECT_EQ(c.verdict, composed_verdict_of(c.steps)) << c.name;
}

TEST(ComposedVerdict, ScanOfTheFileAgreesWithTheParsedTrace) {
  const Json keys = Json::array({"0011223344556677", "8899aabbccddeeff"});
  // The reason holds quotes and ends in a backslash, so in the file its closing quote follows an
  // escaped backslash. A scan that misjudged where that string ends would lose its place before
  // the policy step and miss FAIL.
  const Json steps = Json::array(
      {step("blocking_violations_check", {{"blocking_violations_count", 2},
                                          {"blocking_violation_ids", keys}}),
       step("verdict_determination",
            {{"verdict", "CONDITIONAL"}, {"reason", "a \"quoted\" reason\\"}}),
       step("policy_version_mismatch",
            {{"new_verdict", "FAIL"}, {"adjustment_reason", "x"}})});
  const Json file = {{"timestamp", "t"}, {"run_id", "r"}, {"trace", steps}};
  const std::string texts[] = {
      util::render_ascii(file),
      file.dump(),
      " \n" + file.dump(4) + "\n",
      R"({"trace": [{"step": "verdict_determination", "output_state": {"verdict": "P\u0041SS"}}]})",
      R"({"trace": [{"step": "verdict_determination", "output_state": {"verdict": ["PASS"]}}, 3, null]})",
      R"({"trace": [{"step": "policy_version_mismatch", "output_state": {"new_verdict": "WARN"}}]})",
      R"({"trace": {}})",
      R"({"trace": [{"step": "verdict_determination", "output_state": {"verdict": "PASS"})",
      "",
      "[]",
  };
  for (const std::string& text : texts) {
    // With exceptions turned off, broken text parses to a discarded value, which is not an object.
    // The expected answer is then no verdict, even for the text that breaks off after "PASS".
    const Json parsed = Json::parse(text, nullptr, false);
    const std::optional<std::string> expected =
        parsed.is_object() && parsed.contains("trace")
            ? composed_verdict_of(parsed["trace"])
            : std::nullopt;
    EXPECT_EQ(expected, scan_composed_verdict(text)) << text;
  }
  // The loop only shows that both ways agree, which would also hold if both found nothing. These
  // two lines pin real answers: CONDITIONAL raised to FAIL by the policy, and the escaped PASS.
  EXPECT_EQ("FAIL", scan_composed_verdict(util::render_ascii(file)));
  EXPECT_EQ("PASS", scan_composed_verdict(texts[3]));
}

TEST(RunRecords, LatestSignoffAndTracePerRun) {
  TempDir dir;
  const fs::path tarven = dir.path() / ".tarven";
  const signoff::SignoffStore store(tarven / "signoffs");
  store.init();
  // Writes the record file directly instead of creating a sign-off through the store, so that
  // identifier and timestamp can be set against each other.
  auto save = [&](const char* id, const char* run, const char* time,
                  signoff::SignoffDecision decision) {
    util::atomic_write_json(tarven / "signoffs" / (std::string(id) + ".json"),
                            signoff::SignoffRecord{.signoff_id = id,
                                                   .run_id = run,
                                                   .decision = decision,
                                                   .reviewer = "r",
                                                   .timestamp = time}
                                .to_dict(),
                            ".signoff_");
  };
  // The later timestamp wins even with a smaller identifier.
  save("S-2026-001", "run-a", "2026-03-02T00:00:00+00:00",
       signoff::SignoffDecision::APPROVED);
  save("S-2026-002", "run-a", "2026-03-01T00:00:00+00:00",
       signoff::SignoffDecision::REJECTED);
  save("S-2026-003", "run-b", "2026-03-01T00:00:00+00:00",
       signoff::SignoffDecision::DEFERRED);
  dir.write(".tarven/audit/run-a_decision_trace.json",
            Json{{"timestamp", "t"},
                 {"run_id", "run-a"},
                 {"trace", Json::array({step("verdict_determination",
                                             {{"verdict", "CONDITIONAL"}})})}}
                .dump());
  // A trace that does not parse costs run-b its verdict but not its sign-off, which is still
  // expected to read as deferred.
  dir.write(".tarven/audit/run-b_decision_trace.json", "{not json");

  const RunRecords records(tarven);
  EXPECT_EQ("approved", records.signoff("run-a")["decision"]);
  EXPECT_EQ("S-2026-001", records.signoff("run-a")["signoff_id"]);
  EXPECT_EQ("deferred", records.signoff("run-b")["decision"]);
  EXPECT_TRUE(records.signoff("run-c").is_null());
  EXPECT_EQ("CONDITIONAL", records.gate_verdict("run-a"));
  EXPECT_TRUE(records.gate_verdict("run-b").is_null());
  // An identifier with a path in it answers null, like a run without a readable trace, although
  // run-a itself has a verdict.
  EXPECT_TRUE(records.gate_verdict("../run-a").is_null());
  // The joined record carries the trace's list of steps, here the single determination, and not
  // the object around it.
  EXPECT_EQ(1u, records.record("run-a")["decision_trace"].size());
}

// What the process keeps of traces and sign-offs follows the files: a trace
// or sign-off written later the way the product writes them (by a rename)
// is read by the next reading, also once the folders count as settled.
TEST(RunRecords, KeptReadingsFollowTheFiles) {
  TempDir dir;
  const fs::path tarven = dir.path() / ".tarven";
  signoff::SignoffStore(tarven / "signoffs").init();
  auto trace = [&](const char* run, const char* verdict) {
    util::atomic_write_json(
        tarven / "audit" / (std::string(run) + "_decision_trace.json"),
        Json{{"trace", Json::array({step("verdict_determination",
                                         {{"verdict", verdict}})})}},
        ".trace_");
  };
  // Folders count as settled at once with this clock; a change then needs
  // the file system's clock to have moved on to show in a folder's times.
  const util::Clock later = [] {
    return util::system_now() + std::chrono::hours(1);
  };
  // Call this between a reading and the next write. Without the pause, the rename could fall into
  // the same file system tick as the earlier write and leave the folder's times unchanged.
  auto next_tick = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };

  trace("run-a", "PASS");
  {
    RunRecords first(tarven, later);
    EXPECT_EQ("PASS", first.gate_verdict("run-a"));
    // These two misses matter as much as the hit before them: they are asked for now so that a
    // remembered "nothing there" would show up once run-b's trace and run-a's sign-off exist.
    EXPECT_TRUE(first.gate_verdict("run-b").is_null());
    EXPECT_TRUE(first.signoff("run-a").is_null());
    first.settle_traces();
  }
  // A new object over unchanged files must give the same answer as the first one.
  EXPECT_EQ("PASS", RunRecords(tarven, later).gate_verdict("run-a"));

  next_tick();
  // Both kinds of change are covered: run-a's file is replaced under the same name, while run-b's
  // is new to the folder.
  trace("run-a", "FAIL");
  trace("run-b", "WARN");
  util::atomic_write_json(
      tarven / "signoffs" / "S-2026-001.json",
      signoff::SignoffRecord{.signoff_id = "S-2026-001",
                             .run_id = "run-a",
                             .decision = signoff::SignoffDecision::APPROVED,
                             .reviewer = "r",
                             .timestamp = "2026-03-02T00:00:00+00:00"}
          .to_dict(),
      ".signoff_");
  const RunRecords after(tarven, later);
  EXPECT_EQ("FAIL", after.gate_verdict("run-a"));
  EXPECT_EQ("WARN", after.gate_verdict("run-b"));
  EXPECT_EQ("S-2026-001", after.signoff("run-a")["signoff_id"]);
}

// A long history's traces are looked at in parts by helper threads; every
// run still gets its own file's verdict, before and after some change.
TEST(RunRecords, EveryRunOfALongHistoryGetsItsOwnVerdict) {
  TempDir dir;
  const fs::path tarven = dir.path() / ".tarven";
  const char* const names[] = {"PASS", "WARN", "FAIL", "CONDITIONAL"};
  // Written plainly: syncing thousands of files would take seconds. The
  // rewrites below are renames, as the product makes them.
  auto text = [](const char* verdict) {
    return Json{{"trace", Json::array({step("verdict_determination",
                                            {{"verdict", verdict}})})}}
        .dump();
  };
  auto file = [&](const std::string& run) {
    return ".tarven/audit/" + run + "_decision_trace.json";
  };
  std::vector<std::string> runs;
  std::vector<std::optional<std::string>> expected;
  for (int i = 0; i < 2500; ++i) {
    runs.push_back("run-" + std::to_string(i));
    // The index modulo 3 never reaches CONDITIONAL, which is kept for the rewrites below so that a
    // changed verdict cannot be mistaken for an old one.
    expected.emplace_back(names[i % 3]);
    dir.write(file(runs.back()), text(names[i % 3]));
  }
  // The pointers refer to the strings inside runs, so runs must not grow from here on: a
  // reallocation would leave them dangling.
  std::vector<const std::string*> ids;
  for (const std::string& run : runs) ids.push_back(&run);
  EXPECT_EQ(expected, RunRecords(tarven).decided_verdicts(ids));

  // First, middle and last run, so that a slip at either end or near the middle of the list shows.
  // Run 1249, for instance, goes from WARN (1249 % 3 is 1) to CONDITIONAL.
  for (const int i : {0, 1249, 2499}) {
    dir.write(file(runs[i]) + ".new", text(names[3]));
    fs::rename(dir.path() / (file(runs[i]) + ".new"),
               dir.path() / file(runs[i]));
    expected[i] = names[3];
  }
  // A deleted trace must give an empty entry in its own place (run 1700 had FAIL) without shifting
  // the verdicts of the runs after it.
  fs::remove(dir.path() / file(runs[1700]));
  expected[1700].reset();
  EXPECT_EQ(expected, RunRecords(tarven).decided_verdicts(ids));
}

TEST(ProjectProbe, TellsAProjectFromItsStateFolderAndFromAnyFolder) {
  TempDir dir;
  dir.write("board/.tarven.yml", "project:\n  name: board\n");
  dir.write("board/.tarven/runs/run-1.json", "{}");
  dir.write("notes.txt", "x");
  const fs::path board = dir.path() / "board";

  const Json project = probe_project(board);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ((Json{{"project_root", board.string()},
                  {"is_project", true},
                  {"config_path", (board / ".tarven.yml").string()},
                  {"suggested_root", nullptr},
                  {"message", nullptr}}),
            project);

  struct Case {
    std::string given, relation;
  };
  // The first path ends in a slash on purpose: the folder must still be recognised, and the
  // message must repeat the path just as it was given.
  const Case cases[] = {{(board / ".tarven").string() + "/", " is"},
                        {(board / ".tarven" / "runs").string(), " is inside"}};
  for (const Case& c : cases) {
    const Json state = probe_project(c.given);
    EXPECT_EQ(false, state["is_project"]);
    EXPECT_EQ(board.string(), state["suggested_root"]) << c.given;
    EXPECT_EQ(c.given + c.relation + " the state folder of the project " +
                  board.string() + ", not a project. Open " + board.string() +
                  " instead.",
              state["message"]);
  }

  // This folder has a project one level below it, yet nothing is suggested. Suggestions are
  // expected for a state folder and for folders inside it, where the project lies above.
  const Json plain = probe_project(dir.path());
  EXPECT_TRUE(plain["suggested_root"].is_null());
  EXPECT_EQ(
      "No .tarven.yml in " + dir.path().string() +
          ": this folder is not a Tarven project. Choose the folder that holds "
          "the project's .tarven.yml.",
      plain["message"]);
  EXPECT_EQ((dir.path() / "notes.txt").string() +
                " is a file, not a folder. Choose the project folder that "
                "holds .tarven.yml.",
            probe_project(dir.path() / "notes.txt")["message"]);
  // Probing only looks: no state folder may appear in a folder that was merely asked about.
  EXPECT_FALSE(fs::exists(dir.path() / ".tarven"));
}

}  // namespace
}  // namespace tarven::app
