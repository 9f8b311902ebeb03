/*
 * Checks how a running copy of the program is told apart as build-tree or installed, and where
 * each kind then looks for its data files. detect_layout turns paths into a Layout, and find_data
 * and data_candidates use one to choose between the installed data folder and the source tree. The
 * later tests build the Layout by hand, so lookup is tested apart from detection.
 */
#include "util/layout.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::util {
namespace {

namespace fs = std::filesystem;

TEST(DetectLayout, OnlyTheBuildTreeCopyIsTheDevelopers) {
  testing::TempDir dir;
  // Only the folders are created, not the executables, so detection has to work from the folders.
  fs::create_directories(dir.path() / "build" / "bin");
  fs::create_directories(dir.path() / "prefix" / "bin");
  const Layout dev = detect_layout(dir.path() / "build/bin/tarven",
                                   dir.path() / "build/bin", "/src");
  EXPECT_FALSE(dev.shipped);
  const Layout shipped = detect_layout(dir.path() / "prefix/bin/tarven",
                                       dir.path() / "build/bin", "/src");
  EXPECT_TRUE(shipped.shipped);
  // The data folder is found relative to the executable: prefix/bin/tarven leads to
  // prefix/share/tarven.
  EXPECT_EQ(dir.path() / "prefix/share/tarven", shipped.data_dir);
  EXPECT_EQ("/src", shipped.source_dir);
  // A build tree that is gone leaves every copy a shipped one.
  EXPECT_TRUE(detect_layout(dir.path() / "build/bin/tarven",
                            dir.path() / "gone/bin", "/src")
                  .shipped);
}

// The installed file wins for a shipped copy only; the source tree is the
// fallback of both, so a shipped copy without its data still finds the
// source tree it came from while that exists.
TEST(FindData, InstalledFileFirstForShippedCopies) {
  testing::TempDir dir;
  const fs::path data = dir.path() / "share/tarven";
  const fs::path source = dir.path() / "src";
  const fs::path installed = data / "rules/default.yaml";
  const fs::path in_source = source / "rules/default.yaml";
  const std::string rule_file = "rules/default.yaml";
  struct Case {
    const char* name;
    bool shipped, installed_file, source_file;
    fs::path expected;
  };
  // An empty expected path means nothing was found. With shipped false and only the installed file
  // present, the result is still empty, since a build-tree copy must not pick up installed data.
  const Case cases[] = {
      {"shipped, both", true, true, true, installed},
      {"shipped, source only", true, false, true, in_source},
      {"shipped, installed only", true, true, false, installed},
      {"build tree ignores the installed file", false, true, true, in_source},
      {"build tree, installed only", false, true, false, fs::path()},
      {"nothing", true, false, false, fs::path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are cleared first so that files from the previous case cannot satisfy this one;
    // remove_all accepts a folder that does not exist yet.
    fs::remove_all(data);
    fs::remove_all(source);
    if (c.installed_file) dir.write("share/tarven/" + rule_file, "rules: []\n");
    if (c.source_file) dir.write("src/" + rule_file, "rules: []\n");
    const Layout layout{.shipped = c.shipped,
                        .data_dir = data,
                        .source_dir = source};
    EXPECT_EQ(c.expected, find_data(layout, rule_file, rule_file));
  }
}

TEST(DataCandidates, NamesThePlacesInLookupOrder) {
  const Layout shipped{.shipped = true,
                       .data_dir = "/p/share/tarven",
                       .source_dir = "/src"};
  // The two names differ here, which shows that the first is joined to the data folder and the
  // second to the source folder.
  EXPECT_EQ((std::vector<fs::path>{"/p/share/tarven/ui_dist", "/src/ui/dist"}),
            data_candidates(shipped, "ui_dist", "ui/dist"));
  const Layout dev{.shipped = false,
                   .data_dir = "/b/share/tarven",
                   .source_dir = "/src"};
  EXPECT_EQ((std::vector<fs::path>{"/src/ui/dist"}),
            data_candidates(dev, "ui_dist", "ui/dist"));
}

}  // namespace
}  // namespace tarven::util
