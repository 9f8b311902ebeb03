// A state folder that cannot take a write: full, read-only, or with a folder
// where the next record goes. Every operation answers with its error, what
// was written before stays byte for byte, no temporary file is left, and the
// audit log only grows and still chains; once the fault is gone the next
// operations succeed.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "app/comment_service.h"
#include "app/gate_check.h"
#include "app/signoff_service.h"
#include "app/waiver_service.h"
#include "governance/audit.h"
#include "state/store.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/log.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

const char* kConfig =
    "project:\n  name: regulator-board\ninputs:\n  bom: bom.csv\n"
    "  fmea: dfmea.xlsx\n";
const char* kBom =
    "Reference,Value\nJ1,\nF1,\nD2,\nU1,\nC1,\nC2,\nC3,\nD1,\nR1,\nR2,\nR9,"
    "0R\n";

using Snapshot = std::map<std::string, std::string>;

// Maps each file's path, relative to the state folder, to its whole content. Folders are left out,
// so one planted by a test does not show up as a difference.
Snapshot snapshot(const fs::path& tarven_dir) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(tarven_dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), tarven_dir).string()] =
          util::read_file(entry.path());
  return files;
}

std::vector<std::string> temporaries(const fs::path& tarven_dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(tarven_dir))
    if (entry.path().extension() == ".tmp")
      found.push_back(entry.path().string());
  return found;
}

// The next identifier of a kind after one handed out: W-2026-001 -> -002.
std::string next_id(const std::string& id) {
  // Nothing is counted here: the last three characters are swapped for 002, so the argument must
  // be the first identifier of its kind.
  return id.substr(0, id.size() - 3) + "002";
}

// One governance operation and the error it must answer with under a fault.
struct Operation {
  const char* name;
  // The run id is passed in because a sign-off and a comment must name a run; the other two ignore
  // it.
  std::function<void(const fs::path&, const std::string& run_id)> run;
  std::function<bool(const std::exception&)> expected_error;
};

bool is_filesystem_error(const std::exception& e) {
  return dynamic_cast<const fs::filesystem_error*>(&e) != nullptr;
}

// Type and prefix must both match, so a GateCheckError with another message does not pass for a
// failure to file.
bool is_filing_error(const std::exception& e) {
  return dynamic_cast<const app::GateCheckError*>(&e) != nullptr &&
         std::string(e.what()).rfind("State store failed: ", 0) == 0;
}

const std::vector<Operation>& operations() {
  // Built once and shared by the tests. The operations capture nothing and open their service anew
  // from the root, so none carries state into the next.
  static const std::vector<Operation> ops = {
      {"check",
       [](const fs::path& root, const std::string&) {
         app::run_gate_check(root);
       },
       is_filing_error},
      {"waiver",
       [](const fs::path& root, const std::string&) {
         // Repeats the waiver already on file; once the fault is gone it has to be accepted as a
         // second record.
         app::WaiverService(root).create_waiver({.check_id = "COVERAGE_GAP",
                                                 .entity_id = "R9",
                                                 .approved_by = "alice",
                                                 .rationale = "prototype"});
       },
       is_filesystem_error},
      {"signoff",
       [](const fs::path& root, const std::string& run_id) {
         app::SignoffService(root).create_signoff(
             {.run_id = run_id, .decision = "approved", .reviewer = "bob"});
       },
       is_filesystem_error},
      {"comment",
       [](const fs::path& root, const std::string& run_id) {
         app::CommentService(root).create_comment({.target_type = "run",
                                                   .target_id = run_id,
                                                   .author = "carol",
                                                   .body = "looked at it"});
       },
       is_filesystem_error},
  };
  return ops;
}

// Each test follows the same order: file the first records, bring in a fault, expect refusals,
// then compare with the snapshot. The helpers depend on file_first_records having set the root,
// the run id and the snapshot. Tests that lift their fault also run every operation again.
class StateFaults : public ::testing::Test {
 protected:
  // Refusals are expected here, so their log lines are kept out of the test output; the destructor
  // turns logging back on for other tests.
  StateFaults() { util::log_silence(true); }
  ~StateFaults() override { util::log_silence(false); }

  // A project with one run, waiver, sign-off and comment filed.
  void file_first_records(const fs::path& root) {
    root_ = root;
    fs::create_directories(root);
    std::ofstream(root / ".tarven.yml") << kConfig;
    std::ofstream(root / "bom.csv") << kBom;
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  root / "dfmea.xlsx");
    // The check comes first because the sign-off and the comment refer to its run.
    run_id_ = app::run_gate_check(root)["run_id"].get<std::string>();
    first_ids_.push_back(
        app::WaiverService(root)
            .create_waiver({.check_id = "COVERAGE_GAP",
                            .entity_id = "R9",
                            .approved_by = "alice",
                            .rationale = "prototype"})["waiver_id"]
            .get<std::string>());
    first_ids_.push_back(app::SignoffService(root)
                             .create_signoff({.run_id = run_id_,
                                              .decision = "approved",
                                              .reviewer = "bob"})["signoff_id"]
                             .get<std::string>());
    first_ids_.push_back(app::CommentService(root)
                             .create_comment({.target_type = "run",
                                              .target_id = run_id_,
                                              .author = "carol",
                                              .body = "first"})["comment_id"]
                             .get<std::string>());
    // Taken last, so that it covers all four records and the audit events they caused.
    before_ = snapshot(tarven_dir());
  }

  fs::path tarven_dir() const { return root_ / ".tarven"; }

  void expect_each_operation_refused() {
    for (const Operation& op : operations()) {
      SCOPED_TRACE(op.name);
      try {
        op.run(root_, run_id_);
        // Recorded without stopping, so one pass reports every operation that wrongly succeeds.
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        EXPECT_TRUE(op.expected_error(e)) << e.what();
      }
    }
  }

  // Earlier records byte for byte; the audit log may only have grown (the
  // attempt events of refused operations) and must still chain.
  void expect_earlier_files_intact() {
    const Snapshot after = snapshot(tarven_dir());
    // Walks the old files only: new names are allowed, apart from temporary files, which are
    // looked for separately.
    for (const auto& [name, content] : before_) {
      SCOPED_TRACE(name);
      // Has to stop here on a missing file, since the lookups below would throw.
      ASSERT_TRUE(after.contains(name));
      // With 900 bytes filed before and 1200 now, the first 900 must be the same. A log that
      // shrank fails too, as the cut-out piece is then shorter than the old content.
      if (name == governance::AUDIT_FILENAME)
        EXPECT_EQ(content, after.at(name).substr(0, content.size()));
      else
        EXPECT_EQ(content, after.at(name));
    }
    EXPECT_EQ(std::vector<std::string>{}, temporaries(tarven_dir()));
    EXPECT_TRUE(governance::AuditLogger(root_).verify_chain().valid);
  }

  void expect_each_operation_succeeds() {
    for (const Operation& op : operations()) {
      SCOPED_TRACE(op.name);
      EXPECT_NO_THROW(op.run(root_, run_id_));
    }
    // One run from file_first_records and one from the loop above; a refused check that still got
    // listed would make it three.
    EXPECT_EQ(2u, state::StateStore(root_).list_runs().size());
    EXPECT_TRUE(governance::AuditLogger(root_).verify_chain().valid);
  }

  // Outlives any Mount in the test body, so the mount is gone before this folder is cleaned up.
  testing::TempDir dir_;
  fs::path root_;
  std::string run_id_;
  std::vector<std::string> first_ids_;  // waiver, sign-off, comment
  Snapshot before_;
};

// Unmounts on the way out, whatever the test did.
class Mount {
 public:
  explicit Mount(fs::path target) : target_(std::move(target)) {}
  ~Mount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same target a second time.
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool tmpfs(const std::string& options) {
    fs::create_directories(target_);
    mounted_ =
        ::mount("tmpfs", target_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }
  // Takes two calls, because Linux does not apply the read-only flag when a bind mount is first
  // made. The first result is stored at once, so the destructor still unmounts if the second call
  // fails.
  bool read_only_bind() {
    mounted_ = ::mount(target_.c_str(), target_.c_str(), nullptr, MS_BIND,
                       nullptr) == 0;
    return mounted_ && ::mount(nullptr, target_.c_str(), nullptr,
                               MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  void release() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    // Keeps the destructor from unmounting again after an early release.
    mounted_ = false;
  }

 private:
  fs::path target_;
  bool mounted_ = false;
};

// Writes until the file system refuses; every byte of space is taken.
void fill_disk(const fs::path& filler) {
  std::FILE* f = std::fopen(filler.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  // Without a buffer, a refused write shows up in the fwrite result and not only when the file is
  // closed.
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string block(4096, 'x');
  // Whole blocks go first; after each refusal the size is halved, 4096, 2048 and so on down to 1,
  // to use up the space too small for the larger size.
  for (std::size_t size = block.size(); size > 0; size /= 2)
    while (std::fwrite(block.data(), 1, size, f) == size) {
    }
  std::fclose(f);
}

TEST_F(StateFaults, FullDiskRefusesEveryWriteAndLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Mount disk(dir_.path() / "disk");
  if (!disk.tmpfs("size=1m")) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // Filed after mounting, since a mount would hide files already in that folder, and before the
  // disk is filled.
  file_first_records(dir_.path() / "disk" / "project");
  // Lies beside the project, so it enters no snapshot and can be removed without touching the
  // state.
  fill_disk(dir_.path() / "disk" / "filler");

  expect_each_operation_refused();
  expect_earlier_files_intact();

  fs::remove(dir_.path() / "disk" / "filler");
  expect_each_operation_succeeds();
}

TEST_F(StateFaults, ReadOnlyStateFolderRefusesEveryWrite) {
  file_first_records(dir_.path() / "project");
  // This only remembers the folder. Nothing is mounted unless the test runs as root, and otherwise
  // release does nothing.
  Mount read_only(tarven_dir());
  std::vector<fs::path> folders;
  if (::geteuid() == 0) {
    // Root passes every permission bit; a read-only mount stops it.
    if (!read_only.read_only_bind()) GTEST_SKIP() << "bind mounts refused here";
  } else {
    // The recursive walk does not yield its own starting folder, so that one is added by hand. The
    // list is complete before any permission changes.
    folders.push_back(tarven_dir());
    for (const auto& entry : fs::recursive_directory_iterator(tarven_dir()))
      if (entry.is_directory()) folders.push_back(entry.path());
    for (const fs::path& f : folders)
      fs::permissions(f, fs::perms::owner_write, fs::perm_options::remove);
  }
  expect_each_operation_refused();
  // Both kinds of fault are undone before the checks, as the later operations and the clean-up
  // need to write. The refusals above do not end the test, so this point is reached even when one
  // fails.
  read_only.release();
  for (const fs::path& f : folders)
    fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);

  expect_earlier_files_intact();
  expect_each_operation_succeeds();
}

TEST_F(StateFaults, FolderInPlaceOfTheNextRecord) {
  file_first_records(dir_.path() / "project");
  const char* const folders[] = {"waivers", "signoffs", "comments"};
  for (std::size_t i = 0; i < 3; ++i)
    fs::create_directories(tarven_dir() / folders[i] /
                           (next_id(first_ids_[i]) + ".json") / "inner");
  for (const Operation& op : operations()) {
    if (std::string(op.name) == "check") continue;  // its ids are never taken
    SCOPED_TRACE(op.name);
    EXPECT_THROW(op.run(root_, run_id_), fs::filesystem_error);
  }
  expect_earlier_files_intact();
  // The refused operations must not have replaced or deleted the folders in their way.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(fs::is_directory(tarven_dir() / folders[i] /
                                 (next_id(first_ids_[i]) + ".json")));
}

}  // namespace
}  // namespace tarven::api
