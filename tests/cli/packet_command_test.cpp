// tarven packet on the example board, as a release engineer runs it.

#include <string>

#include <gtest/gtest.h>

#include "cli/check_project.h"
#include "util/file.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

TEST(PacketCommand, WritesThePacketOfTheLatestOrTheNamedRun) {
  DemoProject project;
  ASSERT_EQ(30, project.check().status);
  project.waive("COVERAGE_GAP", "TP1");
  ASSERT_EQ(20, project.check().status);

  CommandRun run =
      project.tarven({"packet", "project", "--output", "out/packet.html"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string html =
      util::read_file(project.dir() / "out" / "packet.html");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(std::string::npos, run.err.find("written to out/packet.html"))
      << run.err;
  const std::string exported = run.err;

  // The same run and audit state give the same file, on standard output too.
  run = project.tarven({"packet", "project", "-o", "-"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(html, run.out);

  // The latest run is the one the packet names as exported; the other one
  // is the first check.
  const std::string latest = exported.substr(
      exported.find("Review packet of ") + 17, exported.find(" written") - 17);
  std::string first_run;
  for (const auto& entry :
       fs::directory_iterator(project.root() / ".tarven" / "runs"))
    if (entry.path().stem() != latest) first_run = entry.path().stem().string();
  ASSERT_FALSE(first_run.empty());
  run = project.tarven({"packet", "project", "--run", first_run, "-o", "-"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find(first_run));
}

TEST(PacketCommand, RefusalsNameTheirCause) {
  DemoProject project;
  CommandRun run = project.tarven({"packet", "project", "-o", "p.html"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("tarven packet: No run has been filed in project\n", run.err);

  ASSERT_EQ(30, project.check().status);
  run = project.tarven(
      {"packet", "project", "--run", "run-missing", "-o", "p.html"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("tarven packet: Run not found: run-missing\n", run.err);
  EXPECT_FALSE(fs::exists(project.dir() / "p.html"));

  EXPECT_EQ(2, project.tarven({"packet", "project"}).status);  // no --output
}

}  // namespace
}  // namespace tarven::testing
