// tarven state rebuild-index and the output paths of tarven check that come
// from a project's own .tarven.yml.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/check_project.h"
#include "governance/audit.h"
#include "util/json_io.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// Adds 1 for each entry ending in .json and 0 for others. The iterator throws when the runs folder
// does not exist, so call this only after a check has filed a run.
std::size_t run_files(const DemoProject& project) {
  std::size_t n = 0;
  for (const auto& entry :
       fs::directory_iterator(project.root() / ".tarven" / "runs"))
    n += entry.path().extension() == ".json";
  return n;
}

TEST(StateCommand, RebuildIndexMendsAnIndexWhoseRunsAreNoMap) {
  DemoProject project;
  // Three filed runs give the rebuild something to count; each check of the unwaived board ends
  // with status 30.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(30, project.check().status);
  const fs::path manifest = project.root() / ".tarven" / "manifest.json";
  Json data = util::parse_json(util::read_file(manifest));
  // An empty array keeps the file valid JSON, so the refusal must come from the test of the shape
  // of 'runs' and not from the parser.
  data["runs"] = Json::array();
  const std::string damaged = util::render_document(data);
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the next process reads it.
  std::ofstream(manifest, std::ios::trunc) << damaged;

  // Refused like any damaged index, before the next check files anything.
  CommandRun run = project.check();
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("State store failed: Cannot load manifest: manifest "
                         "'runs' is not a JSON object"))
      << run.err;
  // Still the three runs from the loop: the refused check left no run file that the index would
  // not know.
  EXPECT_EQ(3u, run_files(project));

  run = project.tarven({"state", "rebuild-index", "project"});
  EXPECT_EQ(0, run.status) << run.err;
  const fs::path kept =
      project.root() / ".tarven" / "manifest.json.before-rebuild";
  EXPECT_EQ(
      "Index rebuilt from the run files: 3 runs, 1 baseline\n"
      "The previous index is kept as "
      "project/.tarven/manifest.json.before-rebuild\n",
      run.out);
  EXPECT_NE(std::string::npos,
            run.err.find("manifest 'runs' is not a JSON object"));
  // The old index is kept byte for byte, damage included, and not as a re-rendered copy.
  EXPECT_EQ(damaged, util::read_file(kept));
  EXPECT_EQ(3u, util::parse_json(util::read_file(manifest))["runs"].size());

  // The rebuild was the last command to run, so its event must be the last one in the log. The
  // ASSERT guards the calls to back(), which are undefined on an empty vector.
  const auto events = governance::AuditLogger(project.root()).read_all();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("state.rebuild_index", events.back().action);
  EXPECT_EQ("cli", events.back().actor);
  // listed_before is null, not 0, although the array put in was empty: an index without a map of
  // runs has no count to report.
  EXPECT_EQ(R"({"listed_before":null,"runs":3,"baselines":1})",
            util::render_compact(events.back().context));
  EXPECT_TRUE(governance::AuditLogger(project.root()).verify_chain().valid);

  // The rebuilt index must also take new entries: three recovered runs and this one make four.
  EXPECT_EQ(30, project.check().status);
  EXPECT_EQ(4u, util::parse_json(util::read_file(manifest))["runs"].size());
}

TEST(StateCommand, RebuildIndexNeedsAProjectThatWasChecked) {
  DemoProject project;
  CommandRun run = project.tarven({"state", "rebuild-index", "project"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("tarven state rebuild-index: no state folder " +
                (fs::path("project") / ".tarven").string() +
                ": the project was never checked\n",
            run.err);
  // DemoProject removes the state folder of its copy, so one found here would have been created by
  // the refused command.
  EXPECT_FALSE(fs::exists(project.root() / ".tarven"));
  run = project.tarven({"state", "rebuild-index", "nowhere"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "tarven state rebuild-index: project folder does not exist: nowhere\n",
      run.err);
}

TEST(CheckCommand, ConfiguredReportPathsOutsideTheProjectAreRefused) {
  DemoProject project;
  std::string config = util::read_file(project.root() / ".tarven.yml");
  // The lengths are those of the replaced texts, 11 for ./report.md and 13 for ./result.json.
  // Should the example's configuration stop containing them, find returns npos and replace throws,
  // so the test cannot pass on an unchanged file. One path leaves by "..", the other is absolute.
  config.replace(config.find("./report.md"), 11, "../outside.md");
  config.replace(config.find("./result.json"), 13,
                 (project.dir() / "outside.json").string());
  std::ofstream(project.root() / ".tarven.yml", std::ios::trunc) << config;

  CommandRun run = project.check({"--write-report", "--write-json"});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("tarven check: output.report in .tarven.yml must stay "
                         "inside the project folder: ../outside.md"))
      << run.err;
  // With both options given, the error looked for was the one about the report; asking for the
  // JSON file alone brings out the other.
  run = project.check({"--write-json"});
  EXPECT_NE(std::string::npos,
            run.err.find("tarven check: output.json in .tarven.yml must stay "
                         "inside the project folder: " +
                         (project.dir() / "outside.json").string()))
      << run.err;
  EXPECT_FALSE(fs::exists(project.dir() / "outside.md"));
  EXPECT_FALSE(fs::exists(project.dir() / "outside.json"));

  // Paths given on the command line are the user's own choice.
  run = project.check({"--report", "../outside.md"});
  // Status 30 is the verdict of the check itself, so the path was accepted. It is resolved against
  // the project folder, not the working directory: project/../outside.md is outside.md in the
  // temporary folder.
  EXPECT_EQ(30, run.status) << run.err;
  EXPECT_TRUE(fs::exists(project.dir() / "outside.md"));
}

}  // namespace
}  // namespace tarven::testing
