/*
 * Checks when the input digests recorded by an earlier check still describe the files on disk.
 * Each case varies the artifact, the current digests or the list of changed files, and only full
 * agreement is expected to give true.
 */
#include "app/watch_filed.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/hash.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;

TEST(CheckedSameInputs, OnlyWhenEveryRecordedDigestAndEveryChangedFileMatch) {
  testing::TempDir dir;
  const fs::path bom = dir.write("bom.csv", "Reference\nR1\n");
  const fs::path sheet = dir.write("power.kicad_sch", "(kicad_sch)");
  const std::string digest = util::sha256_file_hex(bom);
  const fs::path config = dir.write(".tarven.yml", "inputs:\n  bom: bom.csv\n");
  const std::string config_digest = util::sha256_file_hex(config);
  // A terminal check records the configuration as it named it, relative to
  // its own working folder.
  const Json artifact = {
      {"inputs",
       {{"bom", {{"path", "bom.csv"}, {"sha256", digest}}},
        {"config",
         {{"path", "elsewhere/.tarven.yml"}, {"sha256", config_digest}}}}}};
  // The sheet has a current digest but no entry in the artifact, so listing it as changed must
  // give false even though the bom still matches.
  const InputDigests now = {{bom, digest},
                            {sheet, "ab"},
                            {config, config_digest}};
  struct Case {
    const char* name;
    Json artifact;
    InputDigests digests;
    std::vector<fs::path> changed;
    bool same;
  };
  // Missing evidence counts as a mismatch: an empty recorded digest and an artifact without inputs
  // both give false, just like the edited bom whose digest is now "ff".
  const Case cases[] = {
      {"as the run read it", artifact, now, {bom}, true},
      {"edited since", artifact, {{bom, "ff"}}, {bom}, false},
      {"a file the run kept no digest of", artifact, now, {bom, sheet}, false},
      {"an input without digest",
       {{"inputs", {{"bom", {{"path", "bom.csv"}, {"sha256", ""}}}}}},
       now,
       {bom},
       false},
      {"no inputs recorded", Json::object(), now, {bom}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.same, checked_same_inputs(c.artifact, dir.path(), c.digests,
                                          c.changed));
  }
}

}  // namespace
}  // namespace tarven::app
