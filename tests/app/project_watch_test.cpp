/*
 * Runs a project watch on a thread of its own over a copy of the demo project and checks what it
 * reports after files are saved. The callbacks store each report under the fixture's mutex and
 * signal a condition variable, on which the test waits with a time limit instead of sleeping. A
 * test calls start() before its first save: the check at the start is switched off, so the first
 * run reported belongs to that save.
 */
#include "app/project_watch.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/file.h"
#include "util/log.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives 0 when the directory does not exist: with an error code the iterator does not throw, and
// the loop is not entered. An error on the way ends the count early.
std::size_t run_files(const fs::path& project) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(project / ".tarven" / "runs", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// A copy of the example project watched on a thread of its own; each test
// saves its inputs as editors do and waits for what the watch reports.
class WatchedProject : public ::testing::Test {
 protected:
  WatchedProject() {
    util::log_silence(true);
    for (const char* name :
         {".tarven.yml", "bom.csv", "dfmea.xlsx", "sensor_node.kicad_sch"})
      fs::copy_file(fs::path(TARVEN_SOURCE_DIR) / "examples" / "demo-project" /
                        name,
                    dir_.path() / name);
  }
  ~WatchedProject() override {
    // The order matters: run() has to be told to end before the join can return, and destroying a
    // thread that is still joinable would terminate the program. Doing it here also covers tests
    // that end early.
    if (watch_) watch_->stop();
    if (thread_.joinable()) thread_.join();
    util::log_silence(false);
  }

  void start() {
    // The callbacks change fields that the test thread reads, so each one takes the mutex before
    // it touches them.
    watch_ = std::make_unique<ProjectWatch>(
        dir_.path(),
        WatchOptions{.check_at_start = false,
                     .on_run =
                         [this](const WatchRun& run) {
                           std::lock_guard<std::mutex> lock(mutex_);
                           runs_.push_back(run);
                           changed_.notify_all();
                         },
                     .on_unchanged =
                         [this] {
                           std::lock_guard<std::mutex> lock(mutex_);
                           ++unchanged_;
                           changed_.notify_all();
                         },
                     .on_targets =
                         [this](const WatchTargets&) {
                           std::lock_guard<std::mutex> lock(mutex_);
                           targets_seen_ = true;
                           changed_.notify_all();
                         }});
    thread_ = std::thread([this] { watch_->run(); });
    // Returns once the watch has named its targets, so no save comes before it knows what to
    // follow.
    wait_for([this] { return targets_seen_; });
  }

  // The predicate runs with mutex_ held, so it reads the fields directly and must not lock mutex_
  // itself. After 30 seconds the wait is recorded as a failure, but the assertion leaves only this
  // function, not the test that called it.
  template <typename Pred>
  void wait_for(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, pred))
        << "the watch reported nothing";
  }

  // As a spreadsheet program saves: a temporary file written beside the
  // target, the old file renamed away, the temporary renamed into place.
  void save_through_rename(const std::string& name, const std::string& content) {
    const fs::path target = dir_.path() / name;
    dir_.write("~wrl0001.tmp", content);
    // Until the next rename no file has the target's name. The watch must not report this gap as a
    // run of its own.
    fs::rename(target, dir_.path() / "~wrl0002.tmp");
    fs::rename(dir_.path() / "~wrl0001.tmp", target);
    fs::remove(dir_.path() / "~wrl0002.tmp");
  }

  std::string bom() const { return util::read_file(dir_.path() / "bom.csv"); }

  testing::TempDir dir_;
  std::unique_ptr<ProjectWatch> watch_;
  std::thread thread_;
  // Guards runs_, unchanged_ and targets_seen_. It is destroyed before thread_ and watch_, which
  // is one more reason for the destructor to join first.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchRun> runs_;
  int unchanged_ = 0;
  bool targets_seen_ = false;
};

TEST_F(WatchedProject, SaveThroughATemporaryFileAndRenamesIsOneRun) {
  start();
  save_through_rename("bom.csv",
                      bom() + "R99,10k,R_0603,,,Pull-up,Resistor,1\n");
  wait_for([this] { return runs_.size() == 1; });
  // Saving the same bytes again is seen, and settles without a run; by then
  // every event of the first save has long been taken.
  save_through_rename("bom.csv", bom());
  wait_for([this] { return unchanged_ == 1; });

  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(1u, runs_.size());
  const WatchRun& run = runs_[0];
  EXPECT_EQ("", run.error);
  EXPECT_EQ(std::vector<std::string>{"bom.csv"}, run.changed);
  EXPECT_EQ(1, run.seq);
  // The second save brought the same bytes, so it must not have filed a run either.
  EXPECT_EQ(1u, run_files(dir_.path()));
}

TEST_F(WatchedProject, AFailedCheckIsReportedAndTheWatchGoesOn) {
  start();
  const std::string good = bom();
  save_through_rename("bom.csv", "nothing,like,a,bom\n");
  wait_for([this] { return runs_.size() == 1; });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // rfind with position 0 can match only at the beginning, so 0 means that the error starts with
    // this text.
    EXPECT_EQ(0u, runs_[0].error.rfind("Input parsing failed: ", 0))
        << runs_[0].error;
    // A failed check has no run id but still takes a number: the good run after it has seq 2.
    EXPECT_EQ("", runs_[0].run_id);
  }
  // An in-place write (no rename) is followed too.
  std::ofstream(dir_.path() / "bom.csv", std::ios::binary | std::ios::trunc)
      << good;
  wait_for([this] { return runs_.size() == 2; });
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ("", runs_[1].error);
  EXPECT_FALSE(runs_[1].run_id.empty());
  EXPECT_EQ(2, runs_[1].seq);
}

TEST_F(WatchedProject, NewAndResolvedFindingsAreAgainstTheRunBefore) {
  start();
  const std::string good = bom();
  // R99 is covered by no FMEA row: one new finding, resolved when it goes.
  save_through_rename("bom.csv",
                      good + "R99,10k,R_0603,,,Pull-up,Resistor,1\n");
  wait_for([this] { return runs_.size() == 1; });
  save_through_rename("bom.csv", good);
  wait_for([this] { return runs_.size() == 2; });
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_TRUE(runs_[1].compared);
  EXPECT_TRUE(runs_[1].new_findings.empty());
  // Other findings may go together with the row, so R99 is searched for and no exact count is
  // expected.
  ASSERT_FALSE(runs_[1].resolved_findings.empty());
  bool r99 = false;
  for (const WatchFinding& f : runs_[1].resolved_findings)
    r99 = r99 || f.entity_id == "R99";
  EXPECT_TRUE(r99);
}

TEST_F(WatchedProject, ASecondWatcherFilesNoSecondRunForTheSameSave) {
  start();
  std::mutex second_mutex;
  std::vector<WatchRun> second_runs;
  ProjectWatch second(
      dir_.path(), {.check_at_start = false, .on_run = [&](const WatchRun& run) {
                      std::lock_guard<std::mutex> lock(second_mutex);
                      second_runs.push_back(run);
                      changed_.notify_all();
                    }});
  // This watcher has no callback for its targets to wait on, so it is prepared here, before its
  // thread starts and before the save.
  second.prepare();
  std::thread second_thread([&] { second.run(); });

  save_through_rename("bom.csv",
                      bom() + "R99,10k,R_0603,,,Pull-up,Resistor,1\n");
  wait_for([&] {
    // Taken while wait_for holds mutex_. The second watcher's callback locks second_mutex alone,
    // so this order cannot deadlock.
    std::lock_guard<std::mutex> lock(second_mutex);
    return runs_.size() == 1 && second_runs.size() == 1;
  });
  second.stop();
  // The callback refers to local variables, so the thread must end before they do. After the join,
  // second_runs can be read without its mutex.
  second_thread.join();

  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(1u, run_files(dir_.path()));
  // Whichever took the lock first filed the run; the other names it.
  EXPECT_NE(runs_[0].already_filed, second_runs[0].already_filed);
  EXPECT_EQ(runs_[0].run_id, second_runs[0].run_id);
}

}  // namespace
}  // namespace tarven::app
