// tarven init run as a user would, on a copy of the example project without
// its configuration.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "check_project.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::testing {
namespace {
namespace fs = std::filesystem;

// args goes into the shell line unquoted, so "--force sensor-node" arrives as two arguments; pass
// only words the shell leaves as they are. The run starts in dir, which is why the messages below
// show relative paths.
CommandRun tarven_init(const TempDir& dir, const std::string& args) {
  return run_command(shell_quoted(TARVEN_EXE) + " init " + args, dir.path(),
                     dir.path() / "err.txt");
}

TEST(InitCommand, WritesOnceAndReplacesOnlyWhenForced) {
  TempDir dir;
  const fs::path project = dir.path() / "sensor-node";
  fs::copy(fs::path(TARVEN_SOURCE_DIR) / "examples" / "demo-project", project,
           fs::copy_options::recursive);
  // The copy brings its own configuration along; left in place, the first run would meet the
  // refusal that is tested second.
  fs::remove(project / ".tarven.yml");

  CommandRun run = tarven_init(dir, "sensor-node");
  EXPECT_EQ(0, run.status) << run.err;
  // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
  // rest of the output open.
  EXPECT_EQ(0u, run.out.rfind(
                    "Wrote sensor-node/.tarven.yml\n  BOM:     bom.csv\n", 0))
      << run.out;
  const std::string written = util::read_file(project / ".tarven.yml");
  EXPECT_NE(std::string::npos, written.find("  bom: \"bom.csv\"\n"));
  EXPECT_NE(std::string::npos, written.find("  fmea: \"dfmea.xlsx\"\n"));
  EXPECT_NE(std::string::npos,
            written.find("  netlist: \"sensor_node.kicad_sch\"\n"));

  run = tarven_init(dir, "sensor-node");
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "tarven init: sensor-node/.tarven.yml already exists; tarven init "
      "--force replaces it and keeps the old file as .tarven.yml.bak\n",
      run.err);

  run = tarven_init(dir, "--force sensor-node");
  EXPECT_EQ(0, run.status) << run.err;
  // The backup equals the text of the first run, which also shows that the refused second run left
  // the file unchanged.
  EXPECT_EQ(written, util::read_file(project / ".tarven.yml.bak"));

  run = tarven_init(dir, "missing");
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("tarven init: project folder not found: missing\n", run.err);
}

}  // namespace
}  // namespace tarven::testing
