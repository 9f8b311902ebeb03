/*
 * Runs StateStore against real temporary folders and checks both what it returns and what it
 * leaves on disk. A typical test files runs through the fixture, which settles a baseline, saves
 * the artifact under it and moves a hand-driven clock on, and then reads the manifest file
 * directly. Stores made by the fixture share one folder and one clock, so several of them can
 * stand in for separate writers. Other tests damage files, block writes or edit the manifest from
 * outside. The run file is written before the manifest is updated, which is why a failed save can
 * still be recovered by rebuild_index.
 */
#include "state/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/ids.h"
#include "util/json_io.h"

namespace tarven::state {
namespace {
namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::seconds;
using testing::TempDir;

// START falls on a whole second, so its timestamp shows no fraction; one microsecond later the
// text gains .000001.
const util::TimePoint START = util::from_utc_parts(
    {.year = 2026, .month = 3, .day = 25, .hour = 7, .minute = 30});

// A clock the test moves by hand; every store made from it shares the time.
class ManualClock {
 public:
  // The function holds a share of the time itself, not a pointer to this object, so it sees later
  // advances and stays valid after the ManualClock is gone.
  util::Clock clock() const {
    auto now = now_;
    return [now] { return *now; };
  }
  void advance(microseconds step) { *now_ += step; }
  util::TimePoint now() const { return *now_; }

 private:
  std::shared_ptr<util::TimePoint> now_ =
      std::make_shared<util::TimePoint>(START);
};

Json artifact(long long score = 90, const std::string& verdict = "PASS",
              int violations = 0) {
  Json a = Json::object();
  a["schema_version"] = "0.4";
  // Run id and timestamp are placeholders: save_run writes its own values over them in the
  // caller's object, and fills in the project's baseline_id too.
  a["run_id"] = "run-provisional";
  a["timestamp"] = "provisional";
  a["tool_version"] = "0.4.0";
  a["project"] = Json{{"name", "board"},
                      {"project_id", "P-1"},
                      {"baseline_id", nullptr},
                      {"change_id", nullptr}};
  a["scoring"] = Json{{"score", score}};
  a["violations"] = Json::array();
  // The violations are empty objects, as the tests here look at their number and not at their
  // content.
  for (int i = 0; i < violations; ++i)
    a["violations"].push_back(Json::object());
  a["gate_verdict"] = Json{{"verdict", verdict}};
  a["score"] = score;
  return a;
}

// The fmea entry is the same in each result, so the fingerprint depends on the bom argument alone.
TextMap hashes(const std::string& bom) {
  TextMap map;
  map["bom"] = bom;
  map["fmea"] = std::string(64, 'f');
  return map;
}

// Searches all levels below dir for names that start with ".tarven_". The state folder is called
// .tarven, without the underscore, and so does not match.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".tarven_", 0) == 0) found.push_back(name);
  }
  return found;
}

// Reads the file directly instead of asking a store, whose cached manifest could differ from what
// is on disk.
Json read_manifest(const TempDir& dir) {
  return util::parse_json(
      util::read_file(dir.path() / ".tarven/manifest.json"));
}

// Holds one folder and one clock per test. store() builds a new StateStore on each call, so a test
// that needs a store with an old cache has to keep one in a variable.
class StateStoreTest : public ::testing::Test {
 protected:
  StateStore store() const { return StateStore(dir_.path(), clock_.clock()); }

  // Files one run the way the gate check does and moves the clock on.
  std::string file_run(const std::string& bom_hash, Json a = artifact(),
                       std::optional<std::string> explicit_id = {}) {
    // The baseline comes first because save_run takes its id. The artifact is passed by value, so
    // the stamps do not reach the caller, who gets the run id back instead.
    StateStore s = store();
    const std::string baseline =
        s.resolve_baseline({.explicit_id = explicit_id,
                            .project_id = "P-1",
                            .input_hashes = hashes(bom_hash)});
    const std::string id = s.save_run(a, {.project_id = "P-1",
                                          .baseline_id = baseline,
                                          .input_hashes = hashes(bom_hash)});
    // The step gives successive runs different ids and timestamps in filing order, which the tests
    // on latest and previous runs need.
    clock_.advance(seconds(1));
    return id;
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(StateStoreTest, FirstRunCreatesTheStateFolderAndFirstBaseline) {
  StateStore s = store();
  // Building a store alone does not initialize the folder.
  EXPECT_FALSE(s.is_initialized());
  const std::string baseline =
      s.resolve_baseline({.project_id = "P-1", .input_hashes = hashes("a")});
  EXPECT_EQ("B-20260325-001", baseline);
  Json a = artifact(87, "WARN", 2);
  const std::string id = s.save_run(a, {.project_id = "P-1",
                                        .baseline_id = baseline,
                                        .input_hashes = hashes("a")});

  EXPECT_TRUE(s.is_initialized());
  // The clock has not moved since the fixture was made, so the id can be computed from START.
  EXPECT_EQ(util::generate_run_id(START), id);
  for (const char* path :
       {".tarven/runs", ".tarven/baselines", ".tarven/manifest.json",
        ".tarven/baselines/B-20260325-001.json"}) {
    EXPECT_TRUE(fs::exists(dir_.path() / path)) << path;
  }
  // The caller's map and the file both carry the store's stamps.
  EXPECT_EQ(id, a["run_id"]);
  EXPECT_EQ("2026-03-25T07:30:00+00:00", a["timestamp"]);
  EXPECT_EQ(baseline, a["project"]["baseline_id"]);
  EXPECT_EQ(a,
            util::parse_json(util::read_file(s.runs_dir() / (id + ".json"))));
  // Equal JSON may still be laid out differently, so this check fixes the bytes of the file as
  // well.
  EXPECT_EQ(util::render_document(a),
            util::read_file(s.runs_dir() / (id + ".json")));

  const Json manifest = read_manifest(dir_);
  EXPECT_EQ(id, manifest["latest_run_id"]);
  EXPECT_EQ("P-1", manifest["project_id"]);
  EXPECT_EQ(baseline, manifest["latest_baseline_id"]);
  EXPECT_EQ(Json::array({id}), manifest["baselines"][baseline]["run_ids"]);
  // The whole record is compared, so an extra or missing field fails too.
  const Json expected_record = {
      {"run_id", id},
      {"timestamp", "2026-03-25T07:30:00+00:00"},
      {"project_id", "P-1"},
      {"baseline_id", baseline},
      {"score", 87},
      {"verdict", "WARN"},
      {"violation_count", 2},
      {"tool_version", "0.4.0"},
      {"config_hash", ""},
      {"input_hashes", {{"bom", "a"}, {"fmea", std::string(64, 'f')}}},
      {"artifact_path", id + ".json"}};
  EXPECT_EQ(expected_record, manifest["runs"][id]);
  // The baseline file keeps its state of creation: no runs.
  const Json baseline_file = util::parse_json(
      util::read_file(s.baselines_dir() / (baseline + ".json")));
  EXPECT_EQ(Json::array(), baseline_file["run_ids"]);
  EXPECT_EQ(compute_input_fingerprint(hashes("a")),
            baseline_file["baseline_fingerprint"]);
  EXPECT_TRUE(temp_files(dir_.path()).empty());
}

TEST_F(StateStoreTest, BaselinesFollowTheInputFingerprintUnlessNamed) {
  // Equal hashes give equal fingerprints, so the first two runs share baseline 001, and the
  // changed bom opens 002.
  const std::string first = file_run("a");
  const std::string second = file_run("a");
  const std::string changed = file_run("b");
  EXPECT_NE(first, second);
  const Json manifest = read_manifest(dir_);
  EXPECT_EQ(Json::array({first, second}),
            manifest["baselines"]["B-20260325-001"]["run_ids"]);
  EXPECT_EQ(Json::array({changed}),
            manifest["baselines"]["B-20260325-002"]["run_ids"]);

  // A configured id is created on the spot and then used whatever the inputs.
  const std::string named_run = file_run("c", artifact(), "REL-1.0");
  const std::optional<BaselineMetadata> named = store().get_baseline("REL-1.0");
  ASSERT_TRUE(named);
  EXPECT_EQ(compute_input_fingerprint(hashes("c")), named->baseline_fingerprint);
  const std::string later = file_run("d", artifact(), "REL-1.0");
  EXPECT_EQ((std::vector<std::string>{named_run, later}),
            store().get_baseline("REL-1.0")->run_ids);
  // The run with hashes "d" opened no baseline of its own: two came from fingerprints and one from
  // the given name.
  EXPECT_EQ(3u, store().list_baselines().size());
}

TEST_F(StateStoreTest, SupersededBaselineAttractsNoRuns) {
  file_run("a");
  // A stored status of superseded is read and kept.
  Json manifest = read_manifest(dir_);
  manifest["baselines"]["B-20260325-001"]["status"] = "superseded";
  util::atomic_write_json(dir_.path() / ".tarven/manifest.json", manifest, ".t");
  // The fingerprint still matches 001, so its status alone keeps it from being chosen. It still
  // counts for numbering, which makes the new one 002.
  EXPECT_EQ("B-20260325-002",
            store().resolve_baseline({.input_hashes = hashes("a")}));
}

TEST_F(StateStoreTest, UnsafeBaselineIdIsRefused) {
  // A baseline id becomes a file name in the baselines folder, so an id with a slash or a leading
  // dot is refused with an exception that quotes it.
  for (const char* id : {"../x", "a/b", "..", ".hidden"}) {
    SCOPED_TRACE(id);
    testing::expect_error<std::invalid_argument>(
        [&] { store().resolve_baseline({.explicit_id = id}); },
        std::string("Invalid baseline id: ") + id);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "x.json"));
}

TEST_F(StateStoreTest, ManifestCachedBeforeAnotherWriterIsReadAgain) {
  StateStore mine = store();
  const std::string first = file_run("a");
  // Loading fills the cache of mine with a manifest that holds one run; the filing below makes
  // that copy out of date.
  ASSERT_TRUE(mine.load_manifest().runs.contains(first));
  // Another process files a run and deletes one while this store's cache is
  // old; each write holds the state lock afresh and reads the manifest anew.
  const std::string second = file_run("a");
  Json a = artifact();
  // Writing the cached copy back with the third run added would drop the second from the file. The
  // save has to start from the manifest on disk.
  const std::string third = mine.save_run(a, {.project_id = "P-1"});
  const Json manifest = read_manifest(dir_);
  for (const std::string& id : {first, second, third})
    EXPECT_TRUE(manifest["runs"].contains(id)) << id;
  EXPECT_TRUE(store().delete_run(second));
  // mine last saw the manifest with this run in it, but the file decides, and there the run is
  // already gone.
  EXPECT_FALSE(mine.delete_run(second));
  EXPECT_EQ(2u, read_manifest(dir_)["runs"].size());
}

TEST_F(StateStoreTest, SavesInOneMicrosecondGetDistinctIds) {
  // The clock answers the same instant three times before it moves on.
  auto calls = std::make_shared<int>(0);
  const util::TimePoint t = START;
  const util::Clock stuck = [calls, t] {
    return ++*calls <= 3 ? t : t + microseconds(1);
  };
  StateStore s(dir_.path(), stuck);
  Json a = artifact();
  Json b = artifact();
  const std::string first = s.save_run(a);
  const std::string second = s.save_run(b);
  EXPECT_EQ(util::generate_run_id(t), first);
  // The first save has taken the id for START, so the second must end up at the next instant, one
  // microsecond later.
  EXPECT_EQ(util::generate_run_id(t + microseconds(1)), second);
  // The timestamp moves along with the id; it does not keep the instant at which the clock was
  // first asked.
  EXPECT_EQ("2026-03-25T07:30:00.000001+00:00", b["timestamp"]);
  EXPECT_EQ(2u, s.list_runs().size());
  EXPECT_TRUE(fs::exists(s.runs_dir() / (first + ".json")));
}

TEST_F(StateStoreTest, PinnedClockStillGivesDistinctIds) {
  // This clock stands still, so waiting for a later instant would go on forever. The store has to
  // count up by itself, giving START plus 0, 1 and 2 microseconds.
  StateStore s(dir_.path(), util::fixed_clock(START));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Json a = artifact();
    ids.push_back(s.save_run(a));
  }
  EXPECT_EQ(
      (std::vector<std::string>{util::generate_run_id(START),
                                util::generate_run_id(START + microseconds(1)),
                                util::generate_run_id(START + microseconds(2))}),
      ids);
  // A new store over the same folder sees the files and the manifest.
  Json again = artifact();
  // Three ids are taken by now, so the same pinned time leads to START plus 3 microseconds.
  EXPECT_EQ(util::generate_run_id(START + microseconds(3)),
            StateStore(dir_.path(), util::fixed_clock(START)).save_run(again));
}

TEST_F(StateStoreTest, PreviousAndLatestRuns) {
  const std::string r1 = file_run("a");
  const std::string r2 = file_run("a");
  const std::string r3 = file_run("b");
  StateStore s = store();
  // Both the first run and an unknown id give no previous run, so the caller cannot tell the two
  // apart by the result.
  EXPECT_EQ(std::nullopt, s.get_previous_run_id(r1));
  EXPECT_EQ(r1, s.get_previous_run_id(r2));
  // r3 belongs to another baseline than r2, so the previous run is found by filing order across
  // baselines.
  EXPECT_EQ(r2, s.get_previous_run_id(r3));
  EXPECT_EQ(std::nullopt, s.get_previous_run_id("run-unknown"));

  EXPECT_EQ(r3, s.get_latest_run_record()->run_id);
  // get_latest_run returns the run's JSON document, where get_latest_run_record returns its entry
  // in the manifest.
  EXPECT_EQ(r3, (*s.get_latest_run())["run_id"]);
  EXPECT_EQ(r2, s.get_latest_run_record("B-20260325-001")->run_id);
  EXPECT_EQ(std::nullopt, s.get_latest_run("B-19990101-001"));
  // A folder that does not exist reads as a state without runs, not as an error.
  EXPECT_EQ(std::nullopt,
            StateStore(dir_.path() / "none").get_latest_run_record());
}

TEST_F(StateStoreTest, ListRunsNewestFirstWithLimitAndBaseline) {
  std::vector<std::string> ids;
  // Runs 0 to 2 share bom "a" and go to baseline 001; runs 3 and 4 share "b" and go to 002.
  for (int i = 0; i < 5; ++i) ids.push_back(file_run(i < 3 ? "a" : "b"));
  StateStore s = store();
  const auto two = s.list_runs(std::nullopt, 2);
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ(ids[4], two[0].run_id);
  EXPECT_EQ(ids[3], two[1].run_id);
  const auto first_baseline = s.list_runs("B-20260325-001");
  ASSERT_EQ(3u, first_baseline.size());
  EXPECT_EQ(ids[2], first_baseline[0].run_id);
  EXPECT_TRUE(s.list_runs("B-19990101-001").empty());
  // A limit of 0 gives an empty list; it does not mean unlimited.
  EXPECT_TRUE(s.list_runs(std::nullopt, 0).empty());
  EXPECT_EQ(5u, s.list_runs().size());
}

TEST_F(StateStoreTest, DeleteRunMovesLatestAndEndsWithNull) {
  const std::string r1 = file_run("a");
  const std::string r2 = file_run("a");
  StateStore s = store();
  EXPECT_TRUE(s.delete_run(r2));
  EXPECT_FALSE(fs::exists(s.runs_dir() / (r2 + ".json")));
  Json manifest = read_manifest(dir_);
  // The deleted run was the latest, so the one before it takes its place, and the baseline's list
  // loses the id in the same write.
  EXPECT_EQ(r1, manifest["latest_run_id"]);
  EXPECT_EQ(Json::array({r1}),
            manifest["baselines"]["B-20260325-001"]["run_ids"]);
  // Deleting a run that is already gone is no error; the result just says that nothing was
  // deleted.
  EXPECT_FALSE(s.delete_run(r2));

  EXPECT_TRUE(StateStore(dir_.path()).delete_run(r1));
  manifest = read_manifest(dir_);
  // With no run left the latest id is written as null, not as the empty text of a fresh manifest.
  EXPECT_TRUE(manifest["latest_run_id"].is_null());
  // The baseline stays, without runs.
  EXPECT_EQ(Json::array(), manifest["baselines"]["B-20260325-001"]["run_ids"]);
  EXPECT_EQ(std::nullopt, StateStore(dir_.path()).get_latest_run_record());
}

TEST_F(StateStoreTest, UnlistedAndUnsafeIdsNameNoRun) {
  file_run("a");
  // This file is not listed in the manifest. get_run still reads it, but delete_run goes by the
  // manifest and leaves it alone.
  const fs::path stray = dir_.write(".tarven/runs/run-stray.json", "{}");
  // Seen from .tarven/runs, the id ../../settings would name this very file, so it shows whether
  // such an id gets through.
  dir_.write("settings.json", "{\"secret\": 1}");
  StateStore s = store();
  EXPECT_FALSE(s.delete_run("run-stray"));
  EXPECT_TRUE(fs::exists(stray));
  // A bad run id is answered like a missing run, with no value or false. A bad baseline id throws
  // instead.
  for (const char* id :
       {"..\\..\\settings", "../../settings", "a/b", "", "run.x"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::nullopt, s.get_run(id));
    EXPECT_FALSE(s.delete_run(id));
  }
  EXPECT_EQ(0u, s.delete_runs_batch({"../../settings", "run-stray"}));
  EXPECT_TRUE(fs::exists(dir_.path() / "settings.json"));
  EXPECT_EQ(Json::object(), s.get_run("run-stray"));
  // A file cut off in the middle of its JSON also counts as no run; the parse error does not reach
  // the caller.
  dir_.write(".tarven/runs/run-damaged.json", "{\"run_id\": ");
  EXPECT_EQ(std::nullopt, s.get_run("run-damaged"));
}

TEST_F(StateStoreTest, BatchDeletionCountsOnlyDeletedRuns) {
  const std::string r1 = file_run("a");
  const std::string r2 = file_run("a");
  const std::string r3 = file_run("b");
  const fs::path manifest_path = dir_.path() / ".tarven/manifest.json";
  // A rewrite renames a new file over the old one and so changes the inode number. An equal number
  // shows that nothing was written, which comparing the text could not.
  struct stat before {};
  ::stat(manifest_path.c_str(), &before);
  EXPECT_EQ(0u, store().delete_runs_batch({"run-none", "run-other"}));
  struct stat after {};
  ::stat(manifest_path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "manifest was rewritten";

  // r3 is named twice but counts once, and run-none does not count, so the result is 2.
  EXPECT_EQ(2u, store().delete_runs_batch({r3, "run-none", r3, r1}));
  const Json manifest = read_manifest(dir_);
  // Both the newest and the oldest run are gone, which leaves r2 as the latest.
  EXPECT_EQ(r2, manifest["latest_run_id"]);
  EXPECT_EQ(1u, manifest["runs"].size());
  EXPECT_EQ(Json::array(), manifest["baselines"]["B-20260325-002"]["run_ids"]);
  EXPECT_EQ(1u, store().delete_runs_batch({r2}));
  EXPECT_TRUE(read_manifest(dir_)["latest_run_id"].is_null());
}

TEST_F(StateStoreTest, DamagedManifestFailsAfterTheRunFileIsWritten) {
  dir_.write(".tarven/manifest.json", "{ not json");
  StateStore s = store();
  Json a = artifact();
  try {
    // save_run stamps the artifact and writes the run file before it reads the manifest, so the
    // error comes when the run is already on disk.
    s.save_run(a);
    ADD_FAILURE() << "nothing thrown";
  } catch (const StateStoreError& e) {
    // A position of 0 means that the message starts with this text; what follows is the parser's
    // wording and is left open.
    EXPECT_EQ(0u, std::string(e.what()).find("Cannot load manifest: "));
  }
  // The new run id is in the caller's object although the call threw, and it leads to the file.
  EXPECT_TRUE(
      fs::exists(s.runs_dir() / (a["run_id"].get<std::string>() + ".json")));
  // The damaged manifest stays as it was and is not replaced by a fresh one, so its content can
  // still be looked at.
  EXPECT_EQ("{ not json", util::read_file(s.manifest_path()));

  // The gate check meets the damage earlier, before anything is written.
  TempDir other;
  // An empty list is valid JSON but not an object, which counts as damage too.
  other.write(".tarven/manifest.json", "[]");
  EXPECT_THROW(StateStore(other.path()).resolve_baseline({.explicit_id = "B-1"}),
               StateStoreError);
  EXPECT_FALSE(fs::exists(other.path() / ".tarven/baselines/B-1.json"));
}

TEST_F(StateStoreTest, UnreadableManifestsAreReported) {
  struct Case {
    const char* content;
    const char* message;
  };
  // These texts are valid JSON of the wrong shape. The error from the inner reader is passed on as
  // a StateStoreError with a common prefix, so callers have one type to catch.
  const Case cases[] = {
      {R"({"baselines": {"B-1": {"status": "archived"}}})",
       "Cannot load manifest: 'archived' is not a valid BaselineStatus"},
      {"[]", "Cannot load manifest: manifest is not a JSON object"},
      {R"({"runs": {"r": 5}})",
       "Cannot load manifest: run record is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    dir_.write(".tarven/manifest.json", c.content);
    testing::expect_error<StateStoreError>([&] { store().load_manifest(); },
                                           c.message);
  }
  fs::remove(dir_.path() / ".tarven/manifest.json");
  // A folder at this path cannot be read as a file. That must be reported and not taken for a
  // state without runs.
  fs::create_directory(dir_.path() / ".tarven/manifest.json");
  EXPECT_THROW(store().list_runs(), StateStoreError);
}

// Stores of one process share the manifest they read or wrote, but only
// while the file is the one it came from: whatever another process or a
// hand edit puts there is read anew, also at the same size.
TEST_F(StateStoreTest, KeptManifestFollowsTheFile) {
  const fs::path file = dir_.path() / ".tarven/manifest.json";
  const std::string first = file_run("a");
  StateStore reader = store();
  EXPECT_TRUE(reader.load_manifest().runs.contains(first));

  // A copy, so the change reaches the stores through the file and not through the manifest they
  // share.
  Manifest edited = store().load_manifest();
  edited.project_id = "P-2";
  util::atomic_write_json(file, edited.to_dict(), ".other_");
  EXPECT_EQ("P-2", store().load_manifest().project_id);
  EXPECT_EQ("P-1",
            reader.load_manifest().project_id);  // a store keeps its reading

  std::string text = util::read_file(file);
  // Old and new text are both five characters with their quotes, so the file size gives no hint of
  // the change.
  text.replace(text.find("\"P-2\""), 5, "\"P-3\"");
  {
    // Opening with in and out together neither truncates nor replaces the file, so it keeps its
    // inode as well as its size. The modification time is what remains to tell the two states
    // apart.
    std::ofstream in_place(file,
                           std::ios::in | std::ios::out | std::ios::binary);
    in_place << text;
  }
  // A hand edit comes later than the file system clock's next tick.
  fs::last_write_time(file, fs::last_write_time(file) + seconds(1));
  EXPECT_EQ("P-3", store().load_manifest().project_id);

  // A filing after the edit builds on the edited file, and what it writes
  // is exactly the document form.
  const std::string second = file_run("a");
  const Manifest after = store().load_manifest();
  // The filing brings its own project id P-1, which replaces the edited P-3, while the first run
  // from the edited file is kept.
  EXPECT_EQ("P-1", after.project_id);
  EXPECT_TRUE(after.runs.contains(first) && after.runs.contains(second));
  EXPECT_EQ(util::render_document(after.to_dict()), util::read_file(file));
}

TEST_F(StateStoreTest, FailedWritesLeaveOldFilesAndNoTemporaries) {
  file_run("a");
  const std::string manifest_before =
      util::read_file(dir_.path() / ".tarven/manifest.json");

  // A folder in place of the baseline file: the rename fails.
  fs::create_directories(dir_.path() / ".tarven/baselines/B-X.json/inner");
  // The folder holds another folder, and a rename cannot put a file in place of a directory.
  EXPECT_THROW(store().create_baseline({.baseline_id = "B-X"}),
               fs::filesystem_error);
  // The failure comes before the manifest is touched, so it does not list a baseline whose file
  // could not be written.
  EXPECT_EQ(manifest_before,
            util::read_file(dir_.path() / ".tarven/manifest.json"));

  // A folder in place of the manifest once the store has read it.
  StateStore s = store();
  // Fills the store's cache, so the save below would succeed in reading if it relied on what it
  // had loaded earlier.
  s.load_manifest();
  fs::rename(dir_.path() / ".tarven/manifest.json", dir_.path() / "saved.json");
  fs::create_directories(dir_.path() / ".tarven/manifest.json/inner");
  Json a = artifact();
  // The save reads the manifest again under the state lock and meets the
  // folder there.
  EXPECT_THROW(s.save_run(a), StateStoreError);
  // Nothing lost: the run file is there for a rebuild.
  EXPECT_TRUE(
      fs::exists(s.runs_dir() / (a["run_id"].get<std::string>() + ".json")));
  // This covers both failures above: the temporary files of writes that did not finish must be
  // gone as well.
  EXPECT_TRUE(temp_files(dir_.path()).empty());
}

TEST_F(StateStoreTest, ReadOnlyStateFolderFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  file_run("a");
  const fs::path runs = dir_.path() / ".tarven/runs";
  // Without write permission on the folder no file can be created in it, so the save fails at the
  // run file.
  fs::permissions(runs, fs::perms::owner_read | fs::perms::owner_exec);
  Json a = artifact();
  EXPECT_THROW(store().save_run(a), fs::filesystem_error);
  // Write permission is needed again before the files in this folder can be removed.
  fs::permissions(runs, fs::perms::owner_all);
  // The failed save left no entry behind; the one run is the one filed before the permissions
  // changed.
  EXPECT_EQ(1u, store().list_runs().size());
  EXPECT_TRUE(temp_files(dir_.path()).empty());
}

TEST_F(StateStoreTest, RebuildIndexReadsRunAndBaselineFiles) {
  // The two bom values put r1 in baseline 001 and r2 in 002, which the checks on baselines below
  // rely on.
  const std::string r1 = file_run("a", artifact(70, "WARN", 1));
  const std::string r2 = file_run("b", artifact(95, "PASS"));
  // Broken JSON, JSON that is not an object and a file with another extension are skipped; one bad
  // file does not stop the rebuild.
  dir_.write(".tarven/runs/broken.json", "{");
  dir_.write(".tarven/runs/list.json", "[1]");
  dir_.write(".tarven/runs/notes.txt", "{}");
  // Older forms: verdict as plain text or under "verdict", score at the top.
  dir_.write(".tarven/runs/run-old.json",
             R"({"timestamp": "2020-01-01T00:00:00+00:00", "gate_verdict": "FAIL",
                 "score": 12, "project": {"name": "legacy"}})");
  // A baseline file with an unknown status is left out here, whereas the same status inside the
  // manifest makes loading fail.
  dir_.write(".tarven/baselines/B-0-bad.json", R"({"status": "archived"})");
  dir_.write(".tarven/baselines/B-20260325-003.json",
             R"({"baseline_id": "B-20260325-003", "status": "superseded"})");
  // With the manifest gone, what the rebuilt index holds must come from the run and baseline
  // files.
  fs::remove(dir_.path() / ".tarven/manifest.json");

  StateStore s = store();
  const Manifest& m = s.rebuild_index();
  std::vector<std::string> ids;
  for (const auto& [id, record] : m.runs) ids.push_back(id);
  EXPECT_EQ((std::vector<std::string>{r1, r2, "run-old"}), ids);
  // run-old stands last in the map but carries a timestamp from 2020, so r2 is the latest: the
  // place in the map does not decide.
  EXPECT_EQ(r2, m.latest_run_id);
  const RunRecord* old = m.runs.find("run-old");
  EXPECT_EQ("FAIL", old->verdict);
  EXPECT_EQ(12, old->score);
  // This artifact has a project name but no project_id, and the name is used in its place.
  EXPECT_EQ("legacy", old->project_id);
  // A missing tool version stays empty here and does not get the default of a fresh RunRecord,
  // which would claim a version the file does not state.
  EXPECT_EQ("", old->tool_version);
  const RunRecord* first = m.runs.find(r1);
  EXPECT_EQ(70, first->score);
  // The number comes from the length of the artifact's violations list.
  EXPECT_EQ(1, first->violation_count);
  EXPECT_EQ("P-1", first->project_id);
  EXPECT_EQ("B-20260325-001", first->baseline_id);
  // The run file does not contain the input hashes, so a rebuild cannot bring them back.
  EXPECT_TRUE(first->input_hashes.empty());
  // The last active baseline in file-name order is the latest.
  EXPECT_EQ("B-20260325-002", m.latest_baseline_id);
  // These are 001, 002 and the superseded 003; the file with status "archived" is not among them.
  EXPECT_EQ(3u, m.baselines.size());
  // The baseline files hold no run ids and the rebuild does not fill them in, although the run
  // records still name their baseline.
  EXPECT_TRUE(m.baselines.find("B-20260325-001")->run_ids.empty());
  // The result is also written to disk, and the file reads back as the same manifest.
  EXPECT_EQ(m, Manifest::from_dict(read_manifest(dir_)));
}

TEST(ArtifactVerdict, ReadsCurrentAndOlderForms) {
  // gate_verdict may be an object or plain text. The value 3 is neither, so the older "verdict"
  // key is used and gives PASS. Where nothing usable is found the result is an empty text, not an
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"gate_verdict": {"verdict": "CONDITIONAL"}})", "CONDITIONAL"},
      {R"({"gate_verdict": {}})", ""},
      {R"({"gate_verdict": "WARN"})", "WARN"},
      {R"({"verdict": {"verdict": "FAIL"}})", "FAIL"},
      {R"({"verdict": "PASS"})", "PASS"},
      {R"({"verdict": ""})", ""},
      {R"({"gate_verdict": 3, "verdict": "PASS"})", "PASS"},
      {R"({})", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, artifact_verdict(util::parse_json(text)));
  }
}

}  // namespace
}  // namespace tarven::state
