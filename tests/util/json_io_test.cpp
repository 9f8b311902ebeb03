/*
 * Pins the exact bytes of the three JSON renderers and the behaviour of the JSON file functions on
 * disk. Files are read back raw as well as parsed, so a change of layout shows even when the value
 * stays the same.
 */
#include "util/json_io.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarven::util {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RenderJson, WireForms) {
  Json doc = Json::object();
  // "b" goes in before "a" and is expected first in each form, so members keep their insertion
  // order and are not sorted.
  doc["b"] = 1;
  doc["a"] = "prüfer";
  doc["list"] = Json::array();
  doc["map"] = Json::object();
  EXPECT_EQ(
      "{\n  \"b\": 1,\n  \"a\": \"prüfer\",\n  \"list\": [],\n  \"map\": {}\n}",
      render_document(doc));
  EXPECT_EQ("{\"b\":1,\"a\":\"prüfer\",\"list\":[],\"map\":{}}",
            render_compact(doc));
  EXPECT_EQ(
      "{\n  \"b\": 1,\n  \"a\": \"pr\\u00fcfer\",\n  \"list\": [],\n  \"map\": "
      "{}\n}",
      render_ascii(doc));
  EXPECT_EQ("\"a/b\\\\\\\"\\n\\u001f\"", render_compact("a/b\\\"\n\x1f"));
}

TEST(AtomicWriteJson, ReplacesTargetAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "deep" / "runs" / "r.json";
  atomic_write_json(target, Json{{"v", 1}}, ".tarven_");
  atomic_write_json(target, Json{{"v", 2}}, ".tarven_");
  EXPECT_EQ("{\n  \"v\": 2\n}", slurp(target));
  EXPECT_EQ(Json({{"v", 2}}), *read_json_file(target));
  // The second write must replace the first file, so two writes still leave one entry, hidden
  // names included.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(1, entries);
  struct stat st {};
  ASSERT_EQ(0, ::stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST(AtomicWriteJson, FailedRenameRemovesTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "occupied";
  fs::create_directories(target /
                         "child");  // a non-empty folder cannot be replaced
  EXPECT_THROW(atomic_write_json(target, Json{{"v", 1}}, ".waiver_"),
               fs::filesystem_error);
  // A temporary file left behind would have another name and fail this comparison.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ("occupied", e.path().filename().string());
}

TEST(ReadJsonFile, NothingForMissingOrMalformed) {
  testing::TempDir dir;
  EXPECT_FALSE(read_json_file(dir.path() / "none.json"));
  // The text breaks off after the colon; like a missing file, it gives an empty result rather than
  // an exception.
  EXPECT_FALSE(read_json_file(dir.write("bad.json", "{\"a\":")));
}

}  // namespace
}  // namespace tarven::util
