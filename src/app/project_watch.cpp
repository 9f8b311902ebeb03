#include "app/project_watch.h"

#include <algorithm>
#include <exception>
#include <set>

#include "app/watch_filed.h"
#include "state/store.h"
#include "util/folder_watch.h"
#include "util/state_lock.h"
#include "util/log.h"
#include "util/time.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

const util::Logger& log() {
  static const util::Logger logger =
      util::get_logger("tarven.app.project_watch");
  return logger;
}

using Steady = std::chrono::steady_clock;

// The files whose digest differs between two readings, in path order.
std::vector<fs::path> changed_files(const InputDigests& before,
                                    const InputDigests& after) {
  std::vector<fs::path> out;
  for (const auto& [file, digest] : after) {
    auto it = before.find(file);
    if (it == before.end() || it->second != digest) out.push_back(file);
  }
  for (const auto& [file, digest] : before)
    if (!after.count(file)) out.push_back(file);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

ProjectWatch::ProjectWatch(fs::path project_root, WatchOptions options)
    : project_root_(std::move(project_root)),
      options_(std::move(options)),
      folder_watch_(std::make_unique<util::FolderWatch>()) {
  if (!options_.check) options_.check = run_gate_check_full;
}

ProjectWatch::~ProjectWatch() = default;

void ProjectWatch::stop() noexcept {
  stopped_.store(true);
  folder_watch_->wake();
}

void ProjectWatch::_follow(const WatchTargets& targets) {
  targets_ = targets;
  for (const fs::path& folder : folder_watch_->watch(targets_.folders))
    log().warning("Cannot watch folder " + folder.string());
}

std::vector<std::string> ProjectWatch::_names(
    const std::vector<fs::path>& files) const {
  std::vector<std::string> out;
  for (const fs::path& file : files)
    out.push_back(name_in_project(file, project_root_));
  return out;
}

void ProjectWatch::_check(const std::vector<std::string>& changed) {
  WatchRun run;
  try {
    run = watch_run_from(options_.check(
        project_root_, {.compare_latest = true, .actor = options_.actor}));
  } catch (const std::exception& e) {
    // An input being edited is often broken for a moment; say why and wait
    // for the next save.
    run.error = e.what();
  }
  _report(std::move(run), changed);
}

void ProjectWatch::_report(WatchRun run,
                           const std::vector<std::string>& changed) {
  run.seq = ++seq_;
  run.timestamp = util::now_iso(util::system_clock());
  run.changed = changed;
  if (options_.on_run) options_.on_run(run);
}

void ProjectWatch::prepare() {
  // Digests are read after the folders are watched, so no save falls in
  // between unseen, and before anyone is told the watch is on.
  _follow(watch_targets(project_root_));
  last_ = input_digests(targets_);
  prepared_ = true;
  if (options_.on_targets) options_.on_targets(targets_);
}

void ProjectWatch::run() {
  if (!prepared_) prepare();
  if (options_.check_at_start && !stopped_) _check({});

  WatchDebounce debounce(options_.quiet);
  const auto finished = [&] {
    return stopped_.load() || (options_.should_stop && options_.should_stop());
  };
  while (!finished()) {
    std::optional<std::chrono::milliseconds> timeout;
    if (auto due = debounce.due()) {
      timeout =
          std::chrono::ceil<std::chrono::milliseconds>(*due - Steady::now());
    }
    if (options_.should_stop && (!timeout || *timeout > options_.idle_poll))
      timeout = options_.idle_poll;
    const util::FolderEvents events = folder_watch_->wait(timeout);
    if (finished()) break;
    bool touched = events.overflow;
    for (const fs::path& path : events.paths)
      touched = touched || is_watched(targets_, path);
    if (touched) debounce.note_change(Steady::now());
    if (!debounce.take_due(Steady::now())) continue;
    _check_if_changed();
  }
}

void ProjectWatch::_check_if_changed() {
  InputDigests digests = input_digests(targets_);
  const std::vector<fs::path> changed = changed_files(last_, digests);
  if (changed.empty()) {
    if (options_.on_unchanged) options_.on_unchanged();
    return;
  }
  last_ = std::move(digests);
  {
    // Held over the look and the check, so that a second watcher of the
    // project sees this one's run and files none of its own for the save.
    // Only a project gets a state folder, as from the check itself.
    std::optional<util::StateLock> lock;
    std::error_code ec;
    if (fs::exists(project_root_ / ".tarven.yml", ec))
      lock.emplace(project_root_ / state::TARVEN_DIR);
    if (auto filed = run_filed_for(project_root_, last_, changed)) {
      _report(std::move(*filed), _names(changed));
    } else {
      _check(_names(changed));
    }
  }

  // A changed configuration may name other inputs; files it adds start
  // from their content now, so only their next change triggers.
  WatchTargets targets = watch_targets(project_root_);
  if (targets.files == targets_.files && targets.folders == targets_.folders &&
      targets.config_error == targets_.config_error)
    return;
  _follow(targets);
  InputDigests now_digests = input_digests(targets_);
  for (auto& [file, digest] : now_digests) {
    auto it = last_.find(file);
    if (it != last_.end()) digest = it->second;
  }
  last_ = std::move(now_digests);
  if (options_.on_targets) options_.on_targets(targets_);
}

}  // namespace tarven::app
