/*
 * Keeps a run history on disk: a JSON file for a run or a baseline, and a manifest that indexes
 * both. A change takes the write lock, which discards a cached manifest another process has
 * outdated, then writes or removes the run or baseline file, edits the manifest in memory and
 * saves it. Filing may work on a partial manifest, whose runs already on file stay unparsed text,
 * so a save can rewrite just what follows them; listings and deletions load the whole. A whole
 * manifest is shared after a save and taken over or copied before the next edit. The index can be
 * rebuilt from the run and baseline files.
 */
#include "state/store.h"

#include <string.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>

#include "state/json_parse.h"
#include "state/manifest_cache.h"
#include "state/manifest_file.h"
#include "state/manifest_text.h"
#include "util/file.h"
#include "util/ids.h"
#include "util/json_io.h"
#include "util/state_folder.h"

namespace tarven::state {
namespace fs = std::filesystem;

namespace {

// How often a taken run id waits for the clock before stepping on itself;
// the real clock passes a microsecond within a few reads.
constexpr int CLOCK_READS = 1000;

// Compares against ASCII ranges instead of calling isalnum, so the answer does not depend on the
// locale and a negative char is simply refused.
bool is_id_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
         (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

// Baseline ids come from the project configuration and name a file, so they
// follow the run-id rule with dots allowed inside ("REL-1.2"), never first.
bool is_safe_baseline_id(const std::string& id) {
  // front() needs a non-empty string, so the empty check has to come first.
  if (id.empty() || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char ch) { return is_id_char(ch) || ch == '.'; });
}

// Gives a string without its quotes and any other value as compact JSON, so the number 4 becomes
// "4" and null becomes the empty text.
std::string text_form(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return util::render_compact(value);
}

// Decides whether a value counts as absent: null, false, zero and an empty string, array or object
// do. The float test comes before the general number test, since reading 0.5 as an integer would
// make it 0 and so empty.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string() || value.is_array() || value.is_object()) {
    return value.empty();
  }
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number_float()) return value.get<double>() == 0.0;
  if (value.is_number()) return value.get<long long>() == 0;
  return false;
}

// A float is cut toward zero (87.9 gives 87) and a boolean counts as 1 or 0. Text is not parsed:
// the string "87" gives 0, as do null, arrays and objects.
long long integer_of(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return value.get<long long>();
  }
  if (value.is_number_float())
    return static_cast<long long>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return 0;
}

// A missing key and a value that is not a number both end as 0, so the caller cannot tell them
// from a real zero.
long long integer_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? 0 : integer_of(*it);
}

// The fallback stands in for a missing key alone. A key that is present with null gives "", so
// "tool_version": null does not become "0.4.0" when a run is saved.
std::string text_member(const Json& object, const char* key,
                        const std::string& fallback) {
  auto it = object.find(key);
  return it == object.end() ? fallback : text_form(*it);
}

// Takes the size of the array, or the number of keys when violations is an object; any other kind
// of value counts as none.
long long violation_count_of(const Json& artifact) {
  auto it = artifact.find("violations");
  if (it == artifact.end()) return 0;
  return (it->is_array() || it->is_object())
             ? static_cast<long long>(it->size())
             : 0;
}

// A saved run takes its score from scoring.score whenever scoring is an
// object; only without one does the top-level score count.
long long saved_score(const Json& artifact) {
  // With {"scoring": {}, "score": 70} this gives 0, because the object is there and the top-level
  // score is not consulted.
  auto scoring = artifact.find("scoring");
  if (scoring != artifact.end() && scoring->is_object()) {
    return integer_member(*scoring, "score");
  }
  return integer_member(artifact, "score");
}

// A rebuilt index also falls back to the top-level score when scoring lacks
// one, and gives 0 when scoring is something other than an object.
long long rebuilt_score(const Json& artifact) {
  // With {"scoring": {}, "score": 70} this gives 70; with "scoring": null it gives 0, where
  // saved_score would take the 70.
  auto scoring = artifact.find("scoring");
  if (scoring == artifact.end()) return integer_member(artifact, "score");
  if (!scoring->is_object()) return 0;
  if (scoring->contains("score")) return integer_member(*scoring, "score");
  return integer_member(artifact, "score");
}

// The name stands in when project_id is missing, null or empty, because text_member turns all
// three into "".
std::string rebuilt_project_id(const Json& artifact) {
  auto project = artifact.find("project");
  if (project == artifact.end() || !project->is_object()) return "";
  std::string id = text_member(*project, "project_id", "");
  return id.empty() ? text_member(*project, "name", "") : id;
}

// Reads the place that save_run fills with the caller's baseline id, which is how a rebuilt record
// finds its baseline again.
std::string rebuilt_baseline_id(const Json& artifact) {
  auto project = artifact.find("project");
  if (project == artifact.end() || !project->is_object()) return "";
  return text_member(*project, "baseline_id", "");
}

// The audit head the pipeline stamped into the artifact; null without one.
Json audit_head_of(const Json& artifact) {
  auto it = artifact.find("audit_head");
  return it != artifact.end() && it->is_object() ? *it : Json(nullptr);
}

// The *.json files of a folder in file-name order; none when it is missing.
std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  // A directory iterator gives no fixed order. Sorting makes rebuild_index repeatable, since entry
  // order, ties between timestamps and the choice of latest baseline all follow the order of the
  // files.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) {
              return a.filename().string() < b.filename().string();
            });
  return files;
}

// Takes the ids out of every baseline's run list and keeps the order of the rest. That order
// matters, because latest_id takes the last element as the baseline's latest run.
void remove_from_baselines(Manifest& manifest,
                           const std::unordered_set<std::string>& run_ids) {
  for (auto& [id, baseline] : manifest.baselines) {
    std::erase_if(baseline.run_ids, [&](const std::string& run_id) {
      return run_ids.count(run_id) > 0;
    });
  }
}

// Sorts by descending key and then cuts the list, so the limit drops the oldest items. Keys are
// compared as text, which is chronological as long as the timestamps share one ISO form. Equal
// keys keep their incoming order.
template <typename T, typename Key>
std::vector<T> newest_first(std::vector<T> items, Key key, long long limit) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return key(a) > key(b); });
  // A negative limit is raised to 0 before the cast, which would otherwise turn -1 into a huge
  // count and keep everything; 0 and below give an empty list.
  const auto keep = static_cast<std::size_t>(std::max(0LL, limit));
  if (items.size() > keep) items.resize(keep);
  return items;
}

}  // namespace

// Guards ids that become file names. Dots and path separators are refused, so an accepted id names
// a file directly inside the runs folder; the empty check is needed because all_of is true for an
// empty range.
bool is_safe_run_id(const std::string& run_id) {
  return !run_id.empty() &&
         std::all_of(run_id.begin(), run_id.end(), is_id_char);
}

// Accepts both forms of a verdict block, an object with a "verdict" member or the bare text, and
// gives "" for anything else.
std::string block_verdict(const Json& gate_verdict) {
  if (gate_verdict.is_object()) return text_member(gate_verdict, "verdict", "");
  if (gate_verdict.is_string()) return gate_verdict.get<std::string>();
  return "";
}

// Looks at gate_verdict first and at the top-level verdict second. An object or string in
// gate_verdict settles it even when it yields "": {"gate_verdict": {}, "verdict": "PASS"} gives
// "", while "gate_verdict": null falls through to "PASS".
std::string artifact_verdict(const Json& artifact) {
  if (!artifact.is_object()) return "";
  if (auto gv = artifact.find("gate_verdict"); gv != artifact.end()) {
    if (gv->is_object() || gv->is_string()) return block_verdict(*gv);
  }
  auto verdict = artifact.find("verdict");
  if (verdict == artifact.end()) return "";
  if (verdict->is_object()) return text_member(*verdict, "verdict", "");
  // A bare value such as false, 0 or [] means no verdict here and must not be filed as the text
  // "false", "0" or "[]".
  return is_empty_value(*verdict) ? "" : text_form(*verdict);
}

// Only works out paths and touches no disk. Members initialise in the order the class declares
// them, so project_root_ and tarven_dir_ must be declared before the paths built from them.
StateStore::StateStore(fs::path project_root, util::Clock clock)
    : project_root_(std::move(project_root)),
      tarven_dir_(project_root_ / TARVEN_DIR),
      runs_dir_(tarven_dir_ / RUNS_DIR),
      baselines_dir_(tarven_dir_ / BASELINES_DIR),
      manifest_path_(tarven_dir_ / MANIFEST_FILE),
      clock_(std::move(clock)) {}

// Runs ahead of every folder creation and every locking in this class, so that the check sees the
// folders before anything is written through them.
void StateStore::_require_folders() const {
  util::require_state_folder(tarven_dir_, {RUNS_DIR, BASELINES_DIR});
}

// Entry point of each change. Methods call one another while holding the lock (_file_run calls
// init, resolve_baseline calls create_baseline), so taking it again within the same store has to
// work. An unchanged generation means the cached manifest needs no look at the file.
util::StateLock StateStore::_write_lock() {
  _require_folders();
  util::StateLock lock(tarven_dir_);
  if (lock.generation() != lock_generation_) {
    // Another process may have written since the manifest was read; it is
    // kept only while the file is the one it came from.
    if (manifest_ && util::file_identity(manifest_path_, util::Links::REFUSE) !=
                         manifest_identity_)
      _drop_manifest();
    lock_generation_ = lock.generation();
  }
  return lock;
}

// May be called repeatedly: folders that exist are kept and a manifest that is there is left
// untouched.
void StateStore::init() {
  _require_folders();
  // The lock is taken on this folder, so it has to exist first; the other folders are made under
  // the lock.
  fs::create_directories(tarven_dir_);
  const util::StateLock lock = _write_lock();
  fs::create_directories(runs_dir_);
  fs::create_directories(baselines_dir_);
  // Tested under the lock, so two processes starting together cannot both find no manifest and
  // have the later one overwrite what the earlier has filed since.
  if (!fs::exists(manifest_path_)) {
    util::atomic_write_json(manifest_path_, Manifest{}.to_dict(), TEMP_PREFIX);
  }
}

bool StateStore::is_initialized() const {
  return fs::is_directory(tarven_dir_) && fs::exists(manifest_path_);
}

// Returns a whole manifest, from this store, from the shared kept ones or from the file, in that
// order. A whole manifest already held is returned without looking at the file again; only
// _write_lock notices changes by others. The reference lasts until the store next replaces or
// drops its manifest, so don't keep it across a change.
const Manifest& StateStore::load_manifest() {
  if (manifest_ && !partial_) return *manifest_;
  // A partial manifest lacks the runs on file, so it is thrown away and read anew. Edits not yet
  // saved would be lost here, so a whole manifest has to be asked for before editing starts.
  _drop_manifest();
  // No file gives an empty manifest and leaves file_state_ unset, which makes the first save write
  // the whole text.
  if (!fs::exists(manifest_path_)) {
    own_manifest_ = std::make_shared<Manifest>();
    manifest_ = own_manifest_;
    return *manifest_;
  }
  if (const auto identity =
          util::file_identity(manifest_path_, util::Links::REFUSE)) {
    if (auto kept = kept_manifest(manifest_path_, *identity)) {
      manifest_ = std::move(kept);
      manifest_identity_ = identity;
      // runs_end stays unset because a kept manifest carries no text offsets; _save_manifest_tail
      // looks the offset up when it needs it.
      file_state_ = FileState{.runs_on_file = manifest_->runs.size(),
                              .schema_version = manifest_->schema_version,
                              .project_id = manifest_->project_id};
      return *manifest_;
    }
  }
  _read_manifest(false);
  return *manifest_;
}

// Turns every failure to read or parse into a StateStoreError, so callers such as _run_id_taken
// have one type to catch. Errors that already have that type pass unchanged and get no second
// prefix.
void StateStore::_read_manifest(bool allow_partial) {
  try {
    _adopt(read_manifest_file(tarven_dir_, manifest_path_), allow_partial);
  } catch (const StateStoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw StateStoreError(std::string("Cannot load manifest: ") + e.what());
  }
}

namespace {

// Where the runs object opens in a file of the written form: the first
// top-level key "runs" (a text never holds a line break).
constexpr std::string_view RUNS_OPEN = "\n  \"runs\": {";

// The file's text without its runs, which the plain reader reads as a
// manifest that has none: "runs": { and what follows the last run.
std::optional<std::string> text_without_runs(const std::string& text,
                                             std::size_t runs_begin,
                                             std::size_t runs_end) {
  // Offsets that do not fit the text give nothing, and the caller then parses the whole file;
  // without this test append could throw for a start beyond the end.
  if (runs_begin > runs_end || runs_end > text.size()) return std::nullopt;
  std::string rest(text, 0, runs_begin);
  rest.append(text, runs_end, std::string::npos);
  return rest;
}

}  // namespace

// Takes over a file just read, in part when allowed and possible, otherwise whole. The partial
// form parses only the text around the runs and keeps the full text, so that _partial_lists can
// search it and a later whole write can copy the runs unparsed. Any doubt about the offsets leads
// to the whole read.
void StateStore::_adopt(ManifestFile&& file, bool allow_partial) {
  if (allow_partial && file.runs_end) {
    const std::size_t open = file.text.find(RUNS_OPEN);
    const std::size_t runs_begin =
        open == std::string::npos ? 0 : open + RUNS_OPEN.size();
    const std::size_t runs_end = file.runs_end->offset;
    std::optional<std::string> rest;
    // Cross-checks two sources: the range found in the text must be non-empty exactly when the
    // recorded end says there are runs. On a mismatch rest stays unset and the file is read whole.
    if (open != std::string::npos &&
        (runs_end > runs_begin) == file.runs_end->has_runs)
      rest = text_without_runs(file.text, runs_begin, runs_end);
    std::optional<Manifest> partial;
    if (rest) partial = read_plain_manifest(*rest);
    // After the cut no run may be left. If one is, the cut missed the runs object, and treating
    // the manifest as partial would write such runs twice.
    if (partial && partial->runs.empty()) {
      own_manifest_ = std::make_shared<Manifest>(std::move(*partial));
      manifest_ = own_manifest_;
      manifest_identity_ = file.identity;
      partial_ = true;
      base_text_ = std::move(file.text);
      base_runs_begin_ = runs_begin;
      base_runs_end_ = *file.runs_end;
      // Zero although the file may hold many runs: the count refers to the runs of this manifest
      // object, and none of those is on file yet. The next tail write therefore renders every run
      // the object has gained.
      file_state_ = FileState{.runs_on_file = 0,
                              .schema_version = manifest_->schema_version,
                              .project_id = manifest_->project_id,
                              .runs_end = file.runs_end};
      return;
    }
  }
  // The plain reader is tried first; text it does not accept goes through the general JSON parser,
  // which reports real errors by throwing.
  std::optional<Manifest> plain = read_plain_manifest(file.text);
  auto read = std::make_shared<Manifest>(
      plain ? std::move(*plain)
            : Manifest::from_dict(parse_ordered_json(file.text)));
  // Shared from here on, and own_manifest_ is not set, so _manifest has to take it over or copy it
  // before an edit.
  keep_manifest(manifest_path_, file.identity, read);
  manifest_ = std::move(read);
  manifest_identity_ = file.identity;
  file_state_ = FileState{.runs_on_file = manifest_->runs.size(),
                          .schema_version = manifest_->schema_version,
                          .project_id = manifest_->project_id,
                          .runs_end = file.runs_end};
}

// Tells whether the unparsed runs contain the id, by searching the kept text for the run's key
// line. Runs added since the partial read are not in that text but in own_manifest_, so
// _run_id_taken asks both.
bool StateStore::_partial_lists(const std::string& run_id) const {
  if (!partial_) return false;
  // Each run's key sits on a line of its own, four blanks in; ids that name
  // files need no escaping.
  const std::string key = "\n    \"" + run_id + "\": {";
  const std::size_t end = base_runs_end_.offset;
  // The range starts right behind the opening brace, so the first run's key line, with its leading
  // line break, is found as well. An empty range has no runs to search.
  return end > base_runs_begin_ &&
         ::memmem(base_text_.data() + base_runs_begin_, end - base_runs_begin_,
                  key.data(), key.size()) != nullptr;
}

// Returns a whole manifest that may be edited. Edits to the shared object would show through in
// other stores before they are saved, so this store first needs one of its own. When own_manifest_
// already is the current manifest, repeated calls return the same object, which lets _finish_batch
// continue the edits of delete_runs_batch.
Manifest& StateStore::_manifest() {
  load_manifest();
  if (!own_manifest_ || own_manifest_ != manifest_) {
    // A kept manifest that other stores hold is changed in a copy.
    own_manifest_ = take_manifest(manifest_path_, manifest_);
    if (!own_manifest_) own_manifest_ = std::make_shared<Manifest>(*manifest_);
    manifest_ = own_manifest_;
  }
  return *own_manifest_;
}

// Returns an editable manifest for adding runs or baselines, partial where that spares parsing the
// old runs. head_changes says that a field written before the runs will change; a tail write
// cannot reach those, so the whole manifest is loaded. A manifest already held, or a kept one
// matching the file, is used as it is, since nothing needs parsing then.
Manifest& StateStore::_filing_manifest(bool head_changes) {
  if (partial_ && head_changes) return _manifest();
  if (partial_) return *own_manifest_;
  if (!manifest_ && !head_changes && fs::exists(manifest_path_)) {
    const auto identity =
        util::file_identity(manifest_path_, util::Links::REFUSE);
    if (!identity || !kept_manifest(manifest_path_, *identity)) {
      _read_manifest(true);
      if (partial_) return *own_manifest_;
    }
  }
  return _manifest();
}

// Forgets this store's view so that the next access goes to the file or a kept manifest.
// base_runs_begin_ and base_runs_end_ may keep old values because they are read only while
// partial_ is set.
void StateStore::_drop_manifest() {
  manifest_.reset();
  own_manifest_.reset();
  manifest_identity_.reset();
  file_state_.reset();
  partial_ = false;
  base_text_ = std::string();
}

// Tries to save by rewriting the file from the end of its runs onward, and returns false when the
// caller must write it whole. That holds when the file's state is unknown, when there are fewer
// runs than on file, or when the schema version or project id, which lie before the runs, has
// changed.
bool StateStore::_save_manifest_tail() {
  const Manifest& manifest = *own_manifest_;
  if (!file_state_ || !manifest_identity_ ||
      file_state_->runs_on_file > manifest.runs.size() ||
      file_state_->schema_version != manifest.schema_version ||
      file_state_->project_id != manifest.project_id)
    return false;
  if (!file_state_->runs_end)
    file_state_->runs_end = recorded_runs_end(tarven_dir_, *manifest_identity_);
  if (!file_state_->runs_end) return false;
  const RunsEnd before = *file_state_->runs_end;
  // Renders the runs from index runs_on_file onward and what follows them. With 500 runs on file
  // and 501 in memory, one run is rendered; has_runs tells the renderer whether runs already
  // precede it.
  const ManifestText tail =
      render_manifest_tail(manifest, file_state_->runs_on_file, before.has_runs);
  const bool has_runs =
      before.has_runs || manifest.runs.size() > file_state_->runs_on_file;
  const std::optional<util::FileIdentity> written =
      write_manifest_tail(tarven_dir_, manifest_path_, *manifest_identity_,
                          before.offset, tail, has_runs);
  if (!written) return false;
  manifest_identity_ = written;
  file_state_->runs_on_file = manifest.runs.size();
  // The tail counts its offset from its own start, so the position in the file is the sum: an old
  // end at 5000 and a tail end at 400 give 5400.
  file_state_->runs_end =
      RunsEnd{.offset = before.offset + tail.runs_end, .has_runs = has_runs};
  return true;
}

// Saves by tail if possible, else whole, and brings manifest_identity_ and file_state_ in line
// with the new file. Needs own_manifest_ set and the lock held. References to the manifest should
// not be used for edits afterwards, as a whole one is shared from then on.
void StateStore::_save_manifest() {
  try {
    if (!_save_manifest_tail()) {
      ManifestText whole;
      if (partial_) {
        // The file's own runs were never read: its text up to them and all
        // that follows them now.
        ManifestText tail =
            render_manifest_tail(*own_manifest_, 0, base_runs_end_.has_runs);
        // The kept text still ends its runs where the partial read found them, even after tail
        // writes. Rendering from index 0 therefore adds every run gained since that read, without
        // a gap or a repeat.
        whole.text = base_text_.substr(0, base_runs_end_.offset);
        // Computed before the tail is appended, while size() is still the position at which the
        // tail starts.
        whole.runs_end = whole.text.size() + tail.runs_end;
        whole.text += tail.text;
      } else {
        whole = render_manifest_text(*own_manifest_);
      }
      manifest_identity_ =
          write_whole_manifest(tarven_dir_, manifest_path_, whole);
      // The character just before the end of the runs is the opening brace when no run was
      // written, and the end of the last run otherwise.
      const bool has_runs = whole.text[whole.runs_end - 1] != '{';
      file_state_ = FileState{
          .runs_on_file = own_manifest_->runs.size(),
          .schema_version = own_manifest_->schema_version,
          .project_id = own_manifest_->project_id,
          .runs_end = RunsEnd{.offset = whole.runs_end, .has_runs = has_runs}};
    }
  } catch (...) {
    // The cache now differs from the file; the next read takes the file.
    _drop_manifest();
    forget_manifest(manifest_path_);
    throw;
  }
  // The lock is held, so the file is still the one just written. From here
  // on a whole manifest is shared, and the next change copies it; a partial
  // one stays this store's own.
  if (partial_) {
    forget_manifest(manifest_path_);
    return;
  }
  // A kept manifest is found by the file's identity; without one it could not be matched to the
  // file, so any older entry is removed instead.
  if (manifest_identity_) {
    keep_manifest(manifest_path_, *manifest_identity_, own_manifest_);
  } else {
    forget_manifest(manifest_path_);
  }
  own_manifest_.reset();
}

// Joins the id as it stands. Ids handed in by callers must pass is_safe_run_id first; _file_run
// passes ids it generated.
fs::path StateStore::_run_path(const std::string& run_id) const {
  return runs_dir_ / (run_id + ".json");
}

// An id is taken when its file exists or the manifest lists it, so a listed run whose file is gone
// keeps its id. _filing_manifest has to run before _partial_lists, because it may be what loads
// the text searched there.
bool StateStore::_run_id_taken(const std::string& run_id) {
  if (fs::exists(_run_path(run_id))) return true;
  try {
    return _filing_manifest().runs.contains(run_id) || _partial_lists(run_id);
  } catch (const StateStoreError&) {
    // A damaged manifest lists nothing usable; save_run reports it once the
    // run file is safely on disk.
    return false;
  }
}

void StateStore::_remove_run_file(const std::string& run_id) const {
  fs::remove(_run_path(run_id));
}

// Picks the greatest timestamp by text comparison. The strict comparison leaves ties with the run
// listed first, and with no runs left the id becomes null.
void StateStore::_choose_latest_run(Manifest& manifest) {
  const RunRecord* best_record = nullptr;
  std::string best_id;
  for (const auto& [id, record] : manifest.runs) {
    if (!best_record || record.timestamp > best_record->timestamp) {
      best_record = &record;
      best_id = id;
    }
  }
  if (best_record) {
    manifest.latest_run_id = best_id;
  } else {
    manifest.latest_run_id.reset();
  }
}

// Files a JSON artifact. The caller's object is changed in place: run_id and timestamp are
// overwritten, as is project.baseline_id when project is an object. An artifact without such a
// project is stored without the baseline id, though the index record still has it.
std::string StateStore::save_run(Json& artifact, const SaveRunOptions& options) {
  if (!artifact.is_object()) {
    throw std::invalid_argument("Run artifact must be a JSON object");
  }
  return _file_run(
      options, [&](const std::string& run_id, const std::string& timestamp) {
        artifact["run_id"] = run_id;
        artifact["timestamp"] = timestamp;
        if (auto project = artifact.find("project");
            project != artifact.end() && project->is_object()) {
          (*project)["baseline_id"] = options.baseline_id;
        }
        util::atomic_write_json(_run_path(run_id), artifact, TEMP_PREFIX);
        return FiledRun{.score = saved_score(artifact),
                        .verdict = artifact_verdict(artifact),
                        .violation_count = violation_count_of(artifact),
                        .tool_version =
                            text_member(artifact, "tool_version", "0.4.0"),
                        .audit_head = audit_head_of(artifact)};
      });
}

// Does the same for a typed artifact, which is also changed in place. The fields for the index
// come straight from its members, and head stays null when there is no audit head.
std::string StateStore::save_run(models::RunArtifact& artifact,
                                 const SaveRunOptions& options) {
  return _file_run(options, [&](const std::string& run_id,
                                const std::string& timestamp) {
    artifact.run_id = run_id;
    artifact.timestamp = timestamp;
    artifact.project.baseline_id = options.baseline_id;
    util::atomic_write_text(_run_path(run_id),
                            models::render_run_artifact(artifact), TEMP_PREFIX);
    Json head;
    if (artifact.audit_head)
      head = Json{{"seq", artifact.audit_head->seq},
                  {"hash", artifact.audit_head->hash}};
    return FiledRun{.score = artifact.scoring.score,
                    .verdict = block_verdict(artifact.gate_verdict),
                    .violation_count =
                        static_cast<long long>(artifact.violations.size()),
                    .tool_version = artifact.tool_version,
                    .audit_head = std::move(head)};
  });
}

// Common path of both save_run forms: choose a free id and time under the lock, let write store
// the run file, then add the record to the manifest. Holding the lock throughout keeps another
// process from choosing the same id between the test and the write.
std::string StateStore::_file_run(
    const SaveRunOptions& options,
    const std::function<FiledRun(const std::string&, const std::string&)>& write) {
  _require_folders();
  fs::create_directories(tarven_dir_);
  const util::StateLock lock = _write_lock();
  init();
  util::TimePoint now = clock_();
  std::string run_id = util::generate_run_id(now);
  // The id is a function of the save time; when it is taken (a second save in
  // the same microsecond, or a hash collision within the second) the next
  // microsecond gives a fresh one instead of replacing a run. A clock that
  // does not move (one pinned by a caller) is stepped on by the store.
  while (_run_id_taken(run_id)) {
    util::TimePoint next = clock_();
    for (int reads = 0; next <= now && reads < CLOCK_READS; ++reads) {
      std::this_thread::yield();
      next = clock_();
    }
    // The time grows strictly with each round, so no id is tried for the same moment twice. With
    // the clock pinned at microsecond 100 and that id taken, the next try uses 101.
    now = next > now ? next : now + std::chrono::microseconds(1);
    run_id = util::generate_run_id(now);
  }
  const std::string timestamp = util::iso_utc(now);
  // The run file comes before the manifest. If the save below fails, the run is still on disk and
  // rebuild_index can list it; the other order could list a run that has no file.
  FiledRun filed = write(run_id, timestamp);

  RunRecord record{.run_id = run_id,
                   .timestamp = timestamp,
                   .project_id = options.project_id,
                   .baseline_id = options.baseline_id,
                   .score = filed.score,
                   .verdict = std::move(filed.verdict),
                   .violation_count = filed.violation_count,
                   .tool_version = std::move(filed.tool_version),
                   .input_hashes = options.input_hashes.value_or(TextMap{}),
                   .artifact_path = run_id + ".json",
                   .audit_head = std::move(filed.audit_head)};

  // The inner call fetches the current project id, perhaps from a partial manifest; the outer one
  // then loads the whole manifest if that id will change. This must precede put, since the reload
  // discards a partial manifest with its edits.
  Manifest& manifest =
      _filing_manifest(!options.project_id.empty() &&
                       options.project_id != _filing_manifest().project_id);
  manifest.runs.put(run_id, std::move(record));
  manifest.latest_run_id = run_id;
  if (!options.project_id.empty()) manifest.project_id = options.project_id;
  if (!options.baseline_id.empty()) {
    // A baseline id that the manifest does not know is kept in the run's record, but no baseline
    // is created for it.
    if (BaselineMetadata* baseline =
            manifest.baselines.find(options.baseline_id)) {
      if (std::find(baseline->run_ids.begin(), baseline->run_ids.end(),
                    run_id) == baseline->run_ids.end()) {
        baseline->run_ids.push_back(run_id);
      }
    }
  }
  _save_manifest();
  return run_id;
}

// Reads the run file without asking the manifest, so a run that the index does not list can still
// be fetched. An id that breaks the rule gives nothing before any path is built.
std::optional<Json> StateStore::get_run(const std::string& run_id) const {
  if (!is_safe_run_id(run_id)) return std::nullopt;
  return util::read_json_file(_run_path(run_id));
}

std::optional<std::string> StateStore::get_run_text(
    const std::string& run_id) const {
  if (!is_safe_run_id(run_id)) return std::nullopt;
  try {
    return util::read_file(_run_path(run_id), util::Links::REFUSE);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;  // as get_run: an unreadable file is no run
  }
}

namespace {

// For a baseline this is the run filed last, not the one with the greatest timestamp. Without one
// it is the manifest's latest id, where null and "" both mean none. A baseline id given as "" is
// still looked up as a key.
std::optional<std::string> latest_id(
    const Manifest& manifest, const std::optional<std::string>& baseline_id) {
  if (baseline_id) {
    const BaselineMetadata* baseline = manifest.baselines.find(*baseline_id);
    if (!baseline || baseline->run_ids.empty()) return std::nullopt;
    return baseline->run_ids.back();
  }
  if (!manifest.latest_run_id || manifest.latest_run_id->empty()) {
    return std::nullopt;
  }
  return manifest.latest_run_id;
}

}  // namespace

std::optional<Json> StateStore::get_latest_run(
    const std::optional<std::string>& baseline_id) {
  const std::optional<std::string> id = latest_id(load_manifest(), baseline_id);
  if (!id) return std::nullopt;
  return get_run(*id);
}

std::optional<RunRecord> StateStore::get_latest_run_record(
    const std::optional<std::string>& baseline_id) {
  const Manifest& manifest = load_manifest();
  const std::optional<std::string> id = latest_id(manifest, baseline_id);
  if (!id) return std::nullopt;
  // A baseline may name a run the index does not list; that gives nothing, not an older run.
  const RunRecord* record = manifest.runs.find(*id);
  if (!record) return std::nullopt;
  return *record;
}

// Without a baseline id all runs are considered; an unknown baseline gives an empty list, and ids
// without a record are skipped. The records are copies, so later changes to the store do not
// affect them.
std::vector<RunRecord> StateStore::list_runs(
    const std::optional<std::string>& baseline_id, long long limit) {
  const Manifest& manifest = load_manifest();
  std::vector<RunRecord> records;
  if (baseline_id) {
    const BaselineMetadata* baseline = manifest.baselines.find(*baseline_id);
    if (!baseline) return records;
    for (const std::string& id : baseline->run_ids) {
      if (const RunRecord* record = manifest.runs.find(id)) {
        records.push_back(*record);
      }
    }
  } else {
    records.reserve(manifest.runs.size());
    for (const auto& [id, record] : manifest.runs) records.push_back(record);
  }
  return newest_first(
      std::move(records),
      [](const RunRecord& r) -> const std::string& { return r.timestamp; },
      limit);
}

// Returns false for an id that breaks the rule or is not listed. The test uses load_manifest, so
// an unknown id does not cost a copy of a shared manifest.
bool StateStore::delete_run(const std::string& run_id) {
  if (!is_safe_run_id(run_id)) return false;
  const util::StateLock lock = _write_lock();
  if (!load_manifest().runs.contains(run_id)) return false;
  // The file goes first: if removing it throws, the manifest is unchanged and the run stays
  // listed. A file already gone is no error for fs::remove, so its entry can still be cleared.
  _remove_run_file(run_id);
  Manifest& manifest = _manifest();
  manifest.runs.erase(run_id);
  if (manifest.latest_run_id == run_id) _choose_latest_run(manifest);
  remove_from_baselines(manifest, {run_id});
  _runs_rewritten();
  _save_manifest();
  return true;
}

// Deletes many runs with a single manifest write and returns how many were listed and deleted. An
// id given twice counts once, because the first pass removes it from the map; unknown ids are
// skipped.
std::size_t StateStore::delete_runs_batch(
    const std::vector<std::string>& run_ids) {
  const util::StateLock lock = _write_lock();
  Manifest& manifest = _manifest();
  std::unordered_set<std::string> deleted;
  for (const std::string& run_id : run_ids) {
    if (!is_safe_run_id(run_id) || !manifest.runs.contains(run_id)) continue;
    try {
      _remove_run_file(run_id);
    } catch (...) {
      // Runs already deleted must not stay listed.
      if (!deleted.empty()) _finish_batch(deleted);
      throw;
    }
    manifest.runs.erase(run_id);
    deleted.insert(run_id);
  }
  if (deleted.empty()) return 0;
  _finish_batch(deleted);
  return deleted.size();
}

// Completes a batch whose runs are already out of the map: clears them from the baselines, chooses
// a new latest run if the old one is gone, and saves. A latest id that is null or empty is left
// alone.
void StateStore::_finish_batch(const std::unordered_set<std::string>& deleted) {
  Manifest& manifest = _manifest();
  remove_from_baselines(manifest, deleted);
  if (manifest.latest_run_id && !manifest.latest_run_id->empty() &&
      !manifest.runs.contains(*manifest.latest_run_id)) {
    _choose_latest_run(manifest);
  }
  _runs_rewritten();
  _save_manifest();
}

// Orders the runs by timestamp and returns the one just before the given id. With a at 10:00 and b
// and c both at 10:05, in that order, c gives b, b gives a, and a gives nothing. An unknown id
// gives nothing too.
std::optional<std::string> StateStore::get_previous_run_id(
    const std::string& current_run_id) {
  const Manifest& manifest = load_manifest();
  std::vector<const RunRecord*> records;
  std::vector<const std::string*> ids;
  records.reserve(manifest.runs.size());
  std::vector<std::size_t> order(manifest.runs.size());
  for (const auto& [id, record] : manifest.runs) {
    ids.push_back(&id);
    records.push_back(&record);
  }
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions instead of records, so nothing is copied; being stable, it leaves runs with
  // equal timestamps in the order they were filed.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return records[a]->timestamp < records[b]->timestamp;
                   });
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (*ids[order[i]] != current_run_id) continue;
    if (i == 0) return std::nullopt;
    return *ids[order[i - 1]];
  }
  return std::nullopt;
}

// Creates an active baseline under the given id or a generated one and makes it the latest. An id
// already in use is replaced, and the new record starts with no runs, so a caller who wants the
// existing one looks it up first, as resolve_baseline does.
BaselineMetadata StateStore::create_baseline(
    const CreateBaselineOptions& options) {
  const bool named = options.baseline_id && !options.baseline_id->empty();
  // Checked before any folder is made or lock taken, so a refused id leaves the disk untouched.
  if (named && !is_safe_baseline_id(*options.baseline_id)) {
    throw std::invalid_argument("Invalid baseline id: " + *options.baseline_id);
  }
  _require_folders();
  fs::create_directories(tarven_dir_);
  const util::StateLock lock = _write_lock();
  init();
  Manifest& manifest = _filing_manifest();
  // Read once, so the day within a generated id and created_at come from the same moment.
  const util::TimePoint now = clock_();
  std::string id;
  if (named) {
    id = *options.baseline_id;
  } else {
    std::vector<std::string> existing;
    for (const auto& [key, baseline] : manifest.baselines)
      existing.push_back(key);
    id = generate_baseline_id(options.project_id, existing, now);
  }
  // Without hashes the fingerprint stays empty. It then cannot match a computed one, which has 8
  // digits, so resolve_baseline does not pick such a baseline by its inputs.
  const bool has_hashes = options.input_hashes && !options.input_hashes->empty();
  BaselineMetadata baseline{
      .baseline_id = id,
      .baseline_fingerprint =
          has_hashes ? compute_input_fingerprint(*options.input_hashes) : "",
      .project_id = options.project_id,
      .created_at = util::iso_utc(now),
      .source_run_id = options.source_run_id,
      .status = BaselineStatus::ACTIVE,
      .note = options.note};
  // Written before the manifest, as with runs: if the save fails, rebuild_index can still find the
  // baseline by its file.
  util::atomic_write_json(baselines_dir_ / (id + ".json"), baseline.to_dict(),
                          TEMP_PREFIX);
  manifest.baselines.put(id, baseline);
  manifest.latest_baseline_id = id;
  _save_manifest();
  return baseline;
}

std::optional<BaselineMetadata> StateStore::get_baseline(
    const std::string& baseline_id) {
  const BaselineMetadata* baseline = load_manifest().baselines.find(baseline_id);
  if (!baseline) return std::nullopt;
  return *baseline;
}

std::vector<BaselineMetadata> StateStore::list_baselines(long long limit) {
  std::vector<BaselineMetadata> baselines;
  for (const auto& [id, baseline] : load_manifest().baselines) {
    baselines.push_back(baseline);
  }
  return newest_first(
      std::move(baselines),
      [](const BaselineMetadata& b) -> const std::string& {
        return b.created_at;
      },
      limit);
}

// Returns the id of the baseline a run belongs to, creating one if needed. An explicit id wins,
// whatever the status of the baseline it names. Otherwise the first active baseline, in manifest
// order, with the same input fingerprint is taken. Without hashes there is nothing to match, so a
// new one is created.
std::string StateStore::resolve_baseline(const ResolveBaselineOptions& options) {
  // The fingerprint look-up and a baseline it creates are one step.
  const util::StateLock lock = _write_lock();
  if (options.explicit_id && !options.explicit_id->empty()) {
    if (_filing_manifest().baselines.contains(*options.explicit_id)) {
      return *options.explicit_id;
    }
    return create_baseline({.project_id = options.project_id,
                            .input_hashes = options.input_hashes,
                            .baseline_id = options.explicit_id})
        .baseline_id;
  }
  if (options.input_hashes && !options.input_hashes->empty()) {
    const std::string fingerprint =
        compute_input_fingerprint(*options.input_hashes);
    for (const auto& [id, baseline] : _filing_manifest().baselines) {
      if (baseline.baseline_fingerprint == fingerprint &&
          baseline.status == BaselineStatus::ACTIVE) {
        return id;
      }
    }
  }
  return create_baseline({.project_id = options.project_id,
                          .input_hashes = options.input_hashes})
      .baseline_id;
}

// Builds a new manifest from the files in the runs and baselines folders and replaces the current
// one with it. Files that yield no usable object are skipped, so one of them does not stop the
// rebuild.
const Manifest& StateStore::rebuild_index() {
  const util::StateLock lock = _write_lock();
  Manifest manifest;
  manifest.project_id = "";
  std::optional<std::string> latest_timestamp;
  for (const fs::path& file : json_files(runs_dir_)) {
    const std::optional<Json> artifact = util::read_json_file(file);
    if (!artifact || !artifact->is_object()) continue;
    const std::string stem = file.stem().string();
    RunRecord record{.run_id = text_member(*artifact, "run_id", stem),
                     .timestamp = text_member(*artifact, "timestamp", ""),
                     .project_id = rebuilt_project_id(*artifact),
                     .baseline_id = rebuilt_baseline_id(*artifact),
                     .score = rebuilt_score(*artifact),
                     .verdict = artifact_verdict(*artifact),
                     .violation_count = violation_count_of(*artifact),
                     .tool_version = text_member(*artifact, "tool_version", ""),
                     .artifact_path = file.filename().string(),
                     .audit_head = audit_head_of(*artifact)};
    // The first run is taken even if its timestamp is empty; after that a strictly greater one is
    // needed, so a tie stays with the file name that sorts first.
    if (!latest_timestamp || record.timestamp > *latest_timestamp) {
      latest_timestamp = record.timestamp;
      manifest.latest_run_id = record.run_id;
    }
    // The key is copied before the record is moved, because put stores the key after the record's
    // own run_id has been moved away. Two files with the same run_id leave one entry, from the
    // later file.
    const std::string id = record.run_id;
    manifest.runs.put(id, std::move(record));
  }
  for (const fs::path& file : json_files(baselines_dir_)) {
    const std::optional<Json> data = util::read_json_file(file);
    if (!data) continue;
    BaselineMetadata baseline;
    try {
      baseline = BaselineMetadata::from_dict(*data);
    } catch (const std::invalid_argument&) {
      continue;  // Not a baseline (unknown status, not an object): skipped.
    }
    if (baseline.baseline_id.empty())
      baseline.baseline_id = file.stem().string();
    const std::string id = baseline.baseline_id;
    // The last active baseline in file-name order ends up as the latest; created_at is not
    // compared.
    if (baseline.status == BaselineStatus::ACTIVE)
      manifest.latest_baseline_id = id;
    manifest.baselines.put(id, std::move(baseline));
  }
  // Clears file_state_ too, so _save_manifest cannot take the tail path, which would leave the old
  // runs in the file, and writes the rebuilt manifest whole.
  _drop_manifest();
  own_manifest_ = std::make_shared<Manifest>(std::move(manifest));
  manifest_ = own_manifest_;
  _save_manifest();
  return *manifest_;
}

}  // namespace tarven::state
