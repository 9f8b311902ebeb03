#pragma once

// The run history of one project, kept in its state folder .tarven/: one file
// per run artifact (append-only), one per baseline, and the manifest that
// indexes both. Every file goes through the atomic JSON writer, so readers
// see the old file or the new one, never a partial one, and every writing
// operation holds the state folder's lock (util::StateLock), so another
// process never writes in between.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "models/run_artifact.h"
#include "state/manifest_record.h"
#include "state/models.h"
#include "util/file.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/state_lock.h"
#include "util/time.h"

namespace tarven::state {

struct ManifestFile;

inline constexpr const char* TARVEN_DIR = ".tarven";
inline constexpr const char* MANIFEST_FILE = "manifest.json";
inline constexpr const char* RUNS_DIR = "runs";
inline constexpr const char* BASELINES_DIR = "baselines";
// Temporary files of the atomic writer: ".tarven_<random>.tmp".
inline constexpr const char* TEMP_PREFIX = ".tarven_";

// "Cannot load manifest: {error}" when manifest.json exists but cannot be
// read, is not JSON or does not hold a manifest (its runs or baselines not a
// map, for one). Writing operations refuse a state folder that is a symbolic
// link with util::StateFolderError.
struct StateStoreError : Error {
  using Error::Error;
};

struct SaveRunOptions {
  std::string project_id;
  std::string baseline_id;
  std::optional<TextMap> input_hashes;
};

struct CreateBaselineOptions {
  std::string project_id;
  std::string source_run_id;
  std::optional<TextMap> input_hashes;
  // Generated (B-YYYYMMDD-###) when absent or empty.
  std::optional<std::string> baseline_id;
  std::string note;
};

struct ResolveBaselineOptions {
  std::optional<std::string> explicit_id;
  std::string project_id;
  std::optional<TextMap> input_hashes;
};

// True for a non-empty id of ASCII letters, digits, '-' and '_' only: the
// only run ids that may name a file.
bool is_safe_run_id(const std::string& run_id);

// Reads a stored artifact's verdict as text, accepting the older forms in
// which gate_verdict is plain text or the verdict sits under "verdict".
std::string artifact_verdict(const Json& artifact);
// The same for a gate_verdict block alone: its "verdict", or the block when
// it is plain text.
std::string block_verdict(const Json& gate_verdict);

class StateStore {
 public:
  // Touches nothing on disk. The clock stamps runs and baselines and is the
  // source of run ids.
  explicit StateStore(std::filesystem::path project_root,
                      util::Clock clock = util::system_clock());

  const std::filesystem::path& project_root() const { return project_root_; }
  const std::filesystem::path& tarven_dir() const { return tarven_dir_; }
  const std::filesystem::path& runs_dir() const { return runs_dir_; }
  const std::filesystem::path& baselines_dir() const { return baselines_dir_; }
  const std::filesystem::path& manifest_path() const { return manifest_path_; }

  // Creates .tarven/, runs/ and baselines/ when missing and writes an empty
  // manifest when manifest.json does not exist. Does not read the manifest.
  void init();
  bool is_initialized() const;

  // The manifest, read once and cached; an empty one (not written) when the
  // file does not exist. A manifest this process read or wrote before is
  // taken from memory while the file is unchanged. Throws StateStoreError.
  const Manifest& load_manifest();

  // Indexes the run and baseline files anew (damaged files are skipped),
  // writes the manifest and caches it.
  const Manifest& rebuild_index();

  // Stamps run id, timestamp and project.baseline_id into the caller's
  // artifact, writes it to runs/<run_id>.json, then indexes it. The run file
  // is written before the manifest is loaded, so a damaged manifest leaves an
  // unindexed run behind (rebuild_index picks it up). Returns the run id,
  // which never names an existing run file or manifest entry.
  std::string save_run(models::RunArtifact& artifact,
                       const SaveRunOptions& options = {});
  // The same for a document as given (older tools' forms, tests); throws
  // std::invalid_argument when it is not an object.
  std::string save_run(Json& artifact, const SaveRunOptions& options = {});

  // The stored artifact; nothing when the id is unsafe or the file is
  // missing, unreadable or not JSON.
  std::optional<Json> get_run(const std::string& run_id) const;
  // The stored artifact's bytes as filed; nothing when the id is unsafe or
  // the file is missing or unreadable.
  std::optional<std::string> get_run_text(const std::string& run_id) const;

  // Without a baseline id the manifest's latest run; with one, the last run
  // filed under that baseline.
  std::optional<Json> get_latest_run(
      const std::optional<std::string>& baseline_id = {});
  std::optional<RunRecord> get_latest_run_record(
      const std::optional<std::string>& baseline_id = {});

  // Newest first by timestamp text; equal timestamps keep manifest order.
  // An unknown baseline id gives an empty list.
  std::vector<RunRecord> list_runs(
      const std::optional<std::string>& baseline_id = {}, long long limit = 50);

  // False when the manifest does not list the run (a file of that name, if
  // any, stays).
  bool delete_run(const std::string& run_id);

  // The number of runs deleted; the manifest is written once, and not at all
  // when nothing was deleted.
  std::size_t delete_runs_batch(const std::vector<std::string>& run_ids);

  // The run saved just before, ordered by timestamp text; nothing for the
  // first run or an unlisted id.
  std::optional<std::string> get_previous_run_id(
      const std::string& current_run_id);

  // Writes baselines/<id>.json and indexes it as the latest baseline. Throws
  // std::invalid_argument "Invalid baseline id: {id}" when a given id could
  // not name a file inside baselines/.
  BaselineMetadata create_baseline(const CreateBaselineOptions& options = {});

  std::optional<BaselineMetadata> get_baseline(const std::string& baseline_id);

  // Newest first by created_at text.
  std::vector<BaselineMetadata> list_baselines(long long limit = 50);

  // The explicit id (created when unknown), else the first active baseline
  // whose fingerprint matches the input hashes, else a new baseline.
  std::string resolve_baseline(const ResolveBaselineOptions& options = {});

 private:
  // Throws util::StateFolderError when .tarven/, runs/ or baselines/ is a
  // symbolic link or not a folder, before anything is created or written.
  void _require_folders() const;
  // What the manifest records of a run file just written.
  struct FiledRun {
    long long score = 0;
    std::string verdict;
    long long violation_count = 0;
    std::string tool_version;
    Json audit_head;
  };
  // Draws the run id under the lock, lets write stamp and write the file
  // (run id, timestamp), then indexes it.
  std::string _file_run(
      const SaveRunOptions& options,
      const std::function<FiledRun(const std::string&, const std::string&)>&
          write);
  std::filesystem::path _run_path(const std::string& run_id) const;
  Manifest& _manifest();
  // The manifest to change for a filing or a new baseline. In a process
  // that has not read a long history yet it may be partial: the file's runs
  // are not read, since only what follows them changes. head_changes says
  // the project id will change, which needs the whole manifest.
  Manifest& _filing_manifest(bool head_changes = false);
  // Takes over what was read from the file, partially when allowed and the
  // file's record vouches for its form.
  void _adopt(ManifestFile&& file, bool allow_partial);
  // Reads the file and adopts it; every failure is "Cannot load manifest".
  void _read_manifest(bool allow_partial);
  bool _partial_lists(const std::string& run_id) const;
  void _drop_manifest();
  void _save_manifest();
  // Writes only what follows the file's runs, when the file is the one the
  // held manifest came from and its runs are unchanged; false otherwise.
  bool _save_manifest_tail();
  // The runs of the held manifest are no longer those of the file.
  void _runs_rewritten() { file_state_.reset(); }
  void _finish_batch(const std::unordered_set<std::string>& deleted);
  bool _run_id_taken(const std::string& run_id);
  void _remove_run_file(const std::string& run_id) const;
  static void _choose_latest_run(Manifest& manifest);
  // Holds the state folder's lock for one writing operation; a manifest
  // cached outside this holding of it is dropped and read again.
  util::StateLock _write_lock();

  std::filesystem::path project_root_;
  std::filesystem::path tarven_dir_;
  std::filesystem::path runs_dir_;
  std::filesystem::path baselines_dir_;
  std::filesystem::path manifest_path_;
  util::Clock clock_;
  // Shared with the process's kept manifests (and with other stores) until
  // this store changes it; _manifest() copies it first.
  std::shared_ptr<const Manifest> manifest_;
  std::shared_ptr<Manifest> own_manifest_;
  // The file the manifest was read from or written to; none for a manifest
  // that has no file yet.
  std::optional<util::FileIdentity> manifest_identity_;
  // How the file stands against the held manifest: how many of the held
  // runs it lists in the same order and its head. Where its runs end is
  // known when the state lock file's record vouches for the file (looked up
  // at the next save when the manifest came from memory).
  struct FileState {
    std::size_t runs_on_file = 0;
    std::string schema_version;
    std::string project_id;
    std::optional<RunsEnd> runs_end;
  };
  std::optional<FileState> file_state_;
  // A partial manifest holds only the runs filed through this store; the
  // file's text as read is kept to look ids up among its runs and to write
  // the whole file from if the tail cannot be written in place.
  bool partial_ = false;
  std::string base_text_;
  std::size_t base_runs_begin_ = 0;
  RunsEnd base_runs_end_;
  std::uint64_t lock_generation_ = 0;
};

}  // namespace tarven::state
