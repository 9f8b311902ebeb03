#pragma once

// What every governance service of one project is built on, the same way for
// each: the project folder and its state folder, the clock, the state store
// (made on first use), the state lock, and the project's audit log, which is
// written best effort.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "governance/audit.h"
#include "state/store.h"
#include "util/json.h"
#include "util/state_lock.h"
#include "util/time.h"

namespace tarven::app {

// What an audited change hands back: the caller's result and the context of
// the success event.
template <typename T>
struct AuditedChange {
  T result;
  Json success_context;
};

class ProjectScope {
 public:
  // Touches nothing on disk. family names the audit events of audited()
  // ("waiver" gives "waiver.create_waiver.attempt"); logger is the component
  // that warns when an audit write fails.
  ProjectScope(std::filesystem::path project_root, util::Clock clock,
               std::string family, std::string logger);

  const std::filesystem::path& project_root() const { return project_root_; }
  const util::Clock& clock() const { return clock_; }
  // project_root/.tarven, whether it exists or not.
  const std::filesystem::path& tarven_dir() const { return tarven_dir_; }
  // Reads must not create the state folder (any web page can make a browser
  // send a GET), so they ask first.
  bool has_state_folder() const;

  // Made on first use and kept for the service's life.
  state::StateStore& state_store();
  // Runs the state store's init once (the state folder with runs, baselines
  // and an empty manifest, made when missing).
  void prepare_state_folder();

  // The state folder's lock for one writing operation.
  util::StateLock lock() const;

  // Appends one event. A file-system failure is logged as the warning and
  // the caller goes on: the audit log is secondary to the change it records.
  // Any other failure of the write reaches the caller.
  void record(const std::string& event, const std::string& actor,
              const Json& context, const std::string& warning);

  // One change under the state lock, framed by "{family}.{action}.attempt"
  // (actor and context as given) and "{family}.{action}.success" (actor
  // "system", the context the change hands back). A change that throws
  // leaves the attempt event alone; the error reaches the caller.
  template <typename Change>
  auto audited(const std::string& action, const std::string& actor,
               const Json& context, Change&& change) {
    const util::StateLock held = lock();
    record(family_ + "." + action + ".attempt", actor, context,
           "Audit log write failed for pre-hook: " + action);
    auto done = std::forward<Change>(change)();
    record(family_ + "." + action + ".success", "system", done.success_context,
           "Audit log write failed for post-hook: " + action);
    return std::move(done.result);
  }

 private:
  std::filesystem::path project_root_;
  std::filesystem::path tarven_dir_;
  util::Clock clock_;
  std::string family_;
  std::string logger_;
  std::optional<state::StateStore> state_store_;
  bool state_prepared_ = false;
  governance::AuditLogger audit_;
};

// The text of a context member: a text as it is, any other JSON value in
// its JSON form; nothing when the key is absent.
std::optional<std::string> context_text(const Json& context, const char* key);

}  // namespace tarven::app
