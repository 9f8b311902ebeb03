#include "state/manifest_file.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/json_parse.h"
#include "state/manifest_cache.h"
#include "state/store.h"
#include "support/temp_dir.h"
#include "util/json_io.h"

namespace tarven::state {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

Json artifact() {
  Json a = Json::object();
  a["schema_version"] = "0.4";
  a["tool_version"] = "0.4.0";
  a["project"] = Json{{"name", "board"}, {"project_id", "P-1"}};
  a["scoring"] = Json{{"score", 87}};
  a["violations"] = Json::array();
  a["gate_verdict"] = Json{{"verdict", "PASS"}};
  return a;
}

TextMap hashes() {
  TextMap map;
  map["bom"] = std::string(64, 'b');
  map["fmea"] = std::string(64, 'f');
  return map;
}

class ManifestFileTest : public ::testing::Test {
 protected:
  fs::path manifest() const { return dir_.path() / ".tarven/manifest.json"; }
  fs::path lock_file() const { return dir_.path() / ".tarven/.lock"; }
  std::string text() const { return util::read_file(manifest()); }

  // Files one run as a check does. A new process has no manifest in memory.
  std::string file_run(bool new_process) {
    if (new_process) forget_manifest(manifest());
    StateStore store(dir_.path());
    const std::string baseline =
        store.resolve_baseline({.project_id = "P-1", .input_hashes = hashes()});
    Json a = artifact();
    return store.save_run(a, {.project_id = "P-1",
                              .baseline_id = baseline,
                              .input_hashes = hashes()});
  }

  std::uint64_t inode() const {
    return util::file_identity(manifest(), util::Links::REFUSE)->inode;
  }

  ManifestRecord record() const {
    std::optional<ManifestRecord> r =
        decode_manifest_record(util::read_file(lock_file()));
    EXPECT_TRUE(r.has_value());
    return r.value_or(ManifestRecord{});
  }

  // What reading the file in full and writing it whole gives.
  std::string full_rewrite() const {
    return util::render_document(
        Manifest::from_dict(parse_ordered_json(text())).to_dict());
  }

  TempDir dir_;
};

// Filing into a long history writes the tail in place (the file keeps its
// inode); the bytes are those of a whole rewrite, whether the process read
// the manifest before or reads only what follows the runs.
TEST_F(ManifestFileTest, LongHistoryTailIsTheWholeForm) {
  file_run(true);
  Manifest history = StateStore(dir_.path()).load_manifest();
  const RunRecord model = history.runs.begin()->second;
  BaselineMetadata& baseline = history.baselines.begin()->second;
  for (int i = 0; i < 10000; ++i) {
    RunRecord r = model;
    r.run_id = "run-20250101-000000-" + std::to_string(100000 + i);
    r.artifact_path = r.run_id + ".json";
    baseline.run_ids.push_back(r.run_id);
    history.runs.put(r.run_id, r);
  }
  // Written by another tool: the first filing reads it whole and rewrites it.
  util::atomic_write_json(manifest(), history.to_dict(), ".other_");
  forget_manifest(manifest());
  file_run(true);
  const std::uint64_t first_inode = inode();

  std::vector<std::string> filed;
  for (bool new_process : {true, true, false, false, true})
    filed.push_back(file_run(new_process));
  EXPECT_EQ(first_inode, inode());
  EXPECT_EQ(full_rewrite(), text());
  const Manifest after = StateStore(dir_.path()).load_manifest();
  EXPECT_EQ(10007u, after.runs.size());
  EXPECT_EQ(filed.back(), after.latest_run_id);
  EXPECT_EQ(filed.back(), after.baselines.begin()->second.run_ids.back());
  EXPECT_EQ(ManifestRecord::Kind::WRITTEN, record().kind);
}

// A crash while the tail was being written leaves the tail in the record:
// readers see the completed manifest and the next writer mends the file.
TEST_F(ManifestFileTest, TornTailIsCompletedFromTheRecord) {
  struct Case {
    const char* name;
    std::size_t written;  // bytes of the new tail that reached the file
  };
  const Case cases[] = {{"nothing written", 0},
                        {"a few bytes", 5},
                        {"half", 400},
                        {"all but the last byte", std::string::npos - 1},
                        {"all, record not yet replaced", std::string::npos}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / ".tarven");
    file_run(true);
    file_run(true);
    const std::string old_text = text();
    const std::uint64_t offset = record().runs_end.offset;
    const std::string run = file_run(true);
    const std::string new_text = text();
    const ManifestRecord done = record();

    const std::size_t end =
        c.written >= std::string::npos - 1
            ? new_text.size() - (std::string::npos - c.written)
            : offset + c.written;
    std::string torn = new_text.substr(0, end);
    if (end < old_text.size()) torn += old_text.substr(end);
    {
      std::ofstream out(manifest(),
                        std::ios::in | std::ios::out | std::ios::binary);
      out << torn;
    }
    fs::resize_file(manifest(), torn.size());
    const util::FileIdentity identity =
        *util::file_identity(manifest(), util::Links::REFUSE);
    ManifestRecord pending{.kind = ManifestRecord::Kind::PENDING,
                           .identity = identity,
                           .runs_end = done.runs_end,
                           .offset = offset,
                           .check = old_text.substr(offset - 64, 64),
                           .tail = new_text.substr(offset)};
    {
      std::ofstream out(lock_file(), std::ios::binary | std::ios::trunc);
      out << encode_manifest_record(pending);
    }

    forget_manifest(manifest());
    const Manifest seen = StateStore(dir_.path()).load_manifest();
    EXPECT_TRUE(seen.runs.contains(run));
    EXPECT_EQ(run, seen.latest_run_id);
    EXPECT_EQ(torn, text());  // a reader leaves the file as it is

    forget_manifest(manifest());
    const std::string next = file_run(true);
    EXPECT_EQ(full_rewrite(), text());
    const Manifest after = StateStore(dir_.path()).load_manifest();
    EXPECT_EQ(4u, after.runs.size());
    EXPECT_TRUE(after.runs.contains(run) && after.runs.contains(next));
  }
}

// A manifest cut short with no record of a write in progress is damage: it
// is reported, and no filing builds on it.
TEST_F(ManifestFileTest, ShortManifestIsReportedNotExtended) {
  file_run(true);
  file_run(true);
  const std::string whole = text();
  fs::resize_file(manifest(), whole.size() / 2);
  forget_manifest(manifest());
  EXPECT_THROW(StateStore(dir_.path()).load_manifest(), StateStoreError);
  StateStore store(dir_.path());
  Json a = artifact();
  EXPECT_THROW(store.save_run(a, {.project_id = "P-1"}), StateStoreError);
  EXPECT_EQ(whole.substr(0, whole.size() / 2), text());
  EXPECT_EQ(3u, store.rebuild_index().runs.size());
}

// Whatever another program makes of the manifest between two filings (a
// replacement, an edit in place), the next filing reads it anew and writes
// the whole form of what it found.
TEST_F(ManifestFileTest, ManifestChangedBetweenReadsIsReadAnew) {
  StateStore mine(dir_.path());
  file_run(false);
  mine.load_manifest();

  Manifest edited = StateStore(dir_.path()).load_manifest();
  edited.baselines.begin()->second.note = "kept by hand";
  util::atomic_write_json(manifest(), edited.to_dict(), ".other_");
  Json a = artifact();
  mine.save_run(a, {.project_id = "P-1"});
  EXPECT_EQ(full_rewrite(), text());
  EXPECT_EQ(
      "kept by hand",
      StateStore(dir_.path()).load_manifest().baselines.begin()->second.note);

  std::string in_place = text();
  in_place.replace(in_place.find("kept by hand"), 12, "KEPT BY HAND");
  {
    std::ofstream out(manifest(),
                      std::ios::in | std::ios::out | std::ios::binary);
    out << in_place;
  }
  fs::last_write_time(manifest(), fs::last_write_time(manifest()) +
                                      std::chrono::seconds(1));
  file_run(true);
  EXPECT_EQ(full_rewrite(), text());
  EXPECT_EQ(
      "KEPT BY HAND",
      StateStore(dir_.path()).load_manifest().baselines.begin()->second.note);
}

TEST_F(ManifestFileTest, FilingAfterDeletionsKeepsTheWholeForm) {
  std::vector<std::string> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(file_run(i % 2 == 0));
  StateStore(dir_.path()).delete_runs_batch({runs[4], runs[1]});
  EXPECT_TRUE(StateStore(dir_.path()).delete_run(runs[0]));
  for (bool new_process : {true, false}) {
    file_run(new_process);
    EXPECT_EQ(full_rewrite(), text());
  }
  EXPECT_EQ(4u, StateStore(dir_.path()).load_manifest().runs.size());
  EXPECT_TRUE(StateStore(dir_.path()).delete_runs_batch({runs[2], runs[3]}) ==
              2);
  file_run(true);
  EXPECT_EQ(full_rewrite(), text());
}

}  // namespace
}  // namespace tarven::state
