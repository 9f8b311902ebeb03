/*
 * Runs at most one project watch at a time on a thread of its own and keeps its latest runs for
 * callers that poll. control_mutex_ serialises start, stop and destruction; mutex_ guards the
 * running watch, its targets and the kept runs, and the watch's callbacks take it too. Where both
 * are needed, control_mutex_ comes first. A lease that start and poll renew lets the watch end
 * once nobody asks for it.
 */
#include "app/watch_session.h"

#include <atomic>

#include "util/log.h"

namespace tarven::app {
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The watch thread and its callbacks hold a raw pointer to this, so it must outlive the thread;
// _end_locked joins before letting it go.
struct WatchSession::Running {
  fs::path project_root;
  std::unique_ptr<ProjectWatch> watch;
  std::thread thread;
  // Steady-clock ticks since the clock's epoch. Atomic because should_stop reads it on the watch
  // thread without the mutex.
  std::atomic<Steady::rep> lease_end{0};
  std::atomic<bool> ended{false};
  WatchTargets targets;  // under the session's mutex
};

namespace {

// Two spellings of one folder are one project.
fs::path same_folder(const fs::path& path) {
  // Resolves links and also accepts a path whose last parts do not exist; on failure only the
  // spelling is tidied.
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

}  // namespace

// should_stop makes the same lease comparison, so the status stops saying "watching" at the moment
// the watch is told to end.
bool WatchSession::_lapsed(const Running& r) {
  return r.ended || Steady::now().time_since_epoch().count() > r.lease_end;
}

Json WatchStatus::to_dict() const {
  Json out = Json::object();
  out["project_root"] = project_root;
  out["watching"] = watching;
  out["files"] = files;
  out["config_error"] = config_error.empty() ? Json() : Json(config_error);
  out["last_seq"] = last_seq;
  Json list = Json::array();
  for (const WatchRun& run : runs) list.push_back(run.to_dict());
  out["runs"] = std::move(list);
  return out;
}

WatchSession::WatchSession(WatchSessionOptions options)
    : options_(std::move(options)) {}

// Joins the thread, so no callback can reach a destroyed session.
WatchSession::~WatchSession() {
  std::lock_guard<std::mutex> control(control_mutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  _end_locked(lock);
}

// Expects both mutexes held and returns with both held. running_ is emptied before the unlock, so
// a poll in the gap sees no watch rather than one half ended. Joining with mutex_ held would
// deadlock with a callback waiting for it.
void WatchSession::_end_locked(std::unique_lock<std::mutex>& lock) {
  if (!running_) return;
  std::unique_ptr<Running> running = std::move(running_);
  running->watch->stop();
  // The watch thread takes the mutex to file its checks; let it finish a
  // check that is under way.
  lock.unlock();
  if (running->thread.joinable()) running->thread.join();
  lock.lock();
}

WatchStatus WatchSession::start(const fs::path& project_root) {
  const fs::path project = same_folder(project_root);
  std::lock_guard<std::mutex> control(control_mutex_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A lapsed watch is replaced even for the same project, since its thread is already ending; a
    // live watch of another project gives way.
    if (running_ && (_lapsed(*running_) || running_->project_root != project))
      _end_locked(lock);
    if (running_) {
      running_->lease_end =
          (Steady::now() + options_.lease).time_since_epoch().count();
      // Passing seq_ leaves out every kept run: with seq_ at 7, only runs above 7 would be listed.
      return _status_locked(project, seq_);
    }
  }
  // mutex_ is free from here until the watch is prepared, so that a callback made meanwhile can
  // take it; control_mutex_ still keeps other starts out.
  auto running = std::make_unique<Running>();
  Running* r = running.get();
  r->project_root = project;
  r->lease_end = (Steady::now() + options_.lease).time_since_epoch().count();
  WatchOptions watch_options{
      .check_at_start = false,
      .quiet = options_.quiet,
      .on_run =
          [this](const WatchRun& run) {
            std::lock_guard<std::mutex> guard(mutex_);
            WatchRun kept = run;
            // Numbered by the session, not the watch, so numbers keep rising across restarts and a
            // poller's after_seq stays usable.
            kept.seq = ++seq_;
            runs_.push_back(std::move(kept));
            while (runs_.size() > options_.kept_runs) runs_.pop_front();
          },
      .on_targets =
          [this, r](const WatchTargets& targets) {
            std::lock_guard<std::mutex> guard(mutex_);
            r->targets = targets;
          },
      .should_stop =
          [r] {
            return Steady::now().time_since_epoch().count() > r->lease_end;
          },
      .idle_poll = std::chrono::milliseconds(1000),
      .check = options_.check};
  r->watch = std::make_unique<ProjectWatch>(project, std::move(watch_options));
  // Before answering, so that a save right after the answer is seen.
  r->watch->prepare();

  std::lock_guard<std::mutex> lock(mutex_);
  // Kept runs survive a restart of the same project and are dropped for another.
  if (runs_project_ != project) {
    runs_.clear();
    runs_project_ = project;
  }
  // Started with mutex_ held, so a first callback waits until running_ is set below.
  r->thread = std::thread([r] {
    // An exception that left the thread function would terminate the process.
    try {
      r->watch->run();
    } catch (const std::exception& e) {
      // The status then reads as not watching, and the page starts it again.
      util::get_logger("tarven.app.watch_session")
          .warning(std::string("Watch ended: ") + e.what());
    }
    r->ended = true;
  });
  running_ = std::move(running);
  return _status_locked(project, seq_);
}

// An empty path stops whatever is running; a named one leaves a watch of another project alone.
WatchStatus WatchSession::stop(const fs::path& project_root) {
  const fs::path project =
      project_root.empty() ? fs::path() : same_folder(project_root);
  std::lock_guard<std::mutex> control(control_mutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_ && (project.empty() || running_->project_root == project))
    _end_locked(lock);
  return _status_locked(project, seq_);
}

// Takes only mutex_, so polls are still answered while a start or stop waits for a check to
// finish.
WatchStatus WatchSession::poll(const fs::path& project_root,
                               long long after_seq) {
  const fs::path project = same_folder(project_root);
  std::lock_guard<std::mutex> lock(mutex_);
  // A lease that ran out is not renewed: the watch is ending, and the page
  // must start it again rather than think it never stopped.
  if (running_ && running_->project_root == project && !_lapsed(*running_))
    running_->lease_end =
        (Steady::now() + options_.lease).time_since_epoch().count();
  return _status_locked(project, after_seq);
}

WatchStatus WatchSession::_status_locked(const fs::path& project_root,
                                         long long after_seq) const {
  WatchStatus status;
  status.project_root = project_root.string();
  status.last_seq = seq_;
  if (running_ && running_->project_root == project_root) {
    status.watching = !_lapsed(*running_);
    status.config_error = running_->targets.config_error;
    for (const fs::path& file : running_->targets.files)
      status.files.push_back(name_in_project(file, project_root));
  }
  // Matched against runs_project_ rather than the running watch, so the last runs can still be
  // read after it has ended.
  if (runs_project_ == project_root)
    for (const WatchRun& run : runs_)
      if (run.seq > after_seq) status.runs.push_back(run);
  return status;
}

}  // namespace tarven::app
