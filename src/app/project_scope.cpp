/*
 * Gives a governance service its project paths, clock, state store, lock and audit log.
 * Construction just stores values; the store is made on first use and its folder prepared on
 * request.
 */
#include "app/project_scope.h"

#include "util/log.h"

namespace tarven::app {
namespace fs = std::filesystem;

ProjectScope::ProjectScope(fs::path project_root, util::Clock clock,
                           std::string family, std::string logger)
    : project_root_(std::move(project_root)),
      tarven_dir_(project_root_ / state::TARVEN_DIR),
      clock_(std::move(clock)),
      family_(std::move(family)),
      logger_(std::move(logger)),
      audit_(project_root_, clock_) {}

bool ProjectScope::has_state_folder() const {
  std::error_code ec;
  return fs::exists(tarven_dir_, ec);
}

state::StateStore& ProjectScope::state_store() {
  if (!state_store_) state_store_.emplace(project_root_, clock_);
  return *state_store_;
}

void ProjectScope::prepare_state_folder() {
  if (state_prepared_) return;
  state_store().init();
  // Set after init, so that an init that throws is tried again on the next call.
  state_prepared_ = true;
}

util::StateLock ProjectScope::lock() const {
  return util::StateLock(tarven_dir_);
}

void ProjectScope::record(const std::string& event, const std::string& actor,
                          const Json& context, const std::string& warning) {
  try {
    audit_.log(event, actor, context);
  } catch (const fs::filesystem_error&) {
    util::get_logger(logger_).warning(warning);
  }
}

std::optional<std::string> context_text(const Json& context, const char* key) {
  const auto it = context.find(key);
  if (it == context.end()) return std::nullopt;
  // A text comes back without quotes, while the number 5 gives "5" and a JSON null gives "null",
  // unlike an absent key.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace tarven::app
