/*
 * Builds a throwaway project folder beside a separate home folder and checks which configured
 * output paths resolve_inside_project turns into an absolute path and which it refuses with
 * std::invalid_argument. One table drives both outcomes, and two further calls pin the wording of
 * the refusals.
 */
#include "util/project_path.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::util {
namespace {
namespace fs = std::filesystem;

TEST(ResolveInsideProject, ConfiguredOutputsStayInsideTheProjectFolder) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "project";
  fs::create_directories(root / "out");
  fs::create_directories(dir.path() / "home");
  fs::create_symlink(dir.path() / "home", root / "linked");
  // The target home/notes.md is never created, so the refusal of this link has to come from where
  // it points, not from a file found there.
  fs::create_symlink(dir.path() / "home" / "notes.md", root / "notes.md");
  // The temporary folder may itself lie behind a symlink. Results are compared as strings, so the
  // expected paths need the canonical prefix even though the calls pass the plain root.
  const fs::path base = fs::canonical(root);
  struct Case {
    std::string configured;
    std::string resolved;  // "" when refused
  };
  const Case cases[] = {
      {"./report.md", (base / "report.md").string()},
      {"out/result.json", (base / "out" / "result.json").string()},
      {"new/deeper/report.md", (base / "new" / "deeper" / "report.md").string()},
      {(root / "out" / "r.md").string(), (base / "out" / "r.md").string()},
      {"out/../report.md", (base / "report.md").string()},
      {"../report.md", ""},
      {"out/../../report.md", ""},
      {"/etc/passwd", ""},
      {(dir.path() / "home" / "r.md").string(), ""},
      {"linked/r.md", ""},  // a folder link pointing out of the project
      {"notes.md", ""},     // a file link pointing out of it
      {".", ""},
      {".tarven/manifest.json", ""},
      {".tarven/runs/x.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    if (!c.resolved.empty()) {
      EXPECT_EQ(c.resolved,
                resolve_inside_project(root, c.configured, "output.json"));
    } else {
      EXPECT_THROW(resolve_inside_project(root, c.configured, "output.json"),
                   std::invalid_argument);
    }
  }
  // The setting name given as third argument opens the message and the configured text closes it,
  // unresolved, so users can find the entry.
  testing::expect_error<std::invalid_argument>(
      [&] { resolve_inside_project(root, "../report.md", "output.report"); },
      "output.report in .tarven.yml must stay inside the project folder: "
      "../report.md");
  testing::expect_error<std::invalid_argument>(
      [&] {
        resolve_inside_project(root, ".tarven/manifest.json", "output.json");
      },
      "output.json in .tarven.yml must stay inside the project folder and out "
      "of "
      "its state folder .tarven: .tarven/manifest.json");
}

}  // namespace
}  // namespace tarven::util
