// tarven state rebuild-index: a damaged or partial run index made anew from
// the run and baseline files, as the store's own rebuild makes it.

#include <iostream>

#include "commands.h"
#include "governance/audit.h"
#include "state/store.h"
#include "util/state_lock.h"

namespace tarven::cli {
namespace fs = std::filesystem;
namespace {

// The damaged index is kept beside the new one: it may hold what the run
// files do not (input hashes, the baselines' run lists).
constexpr const char* PREVIOUS_INDEX = "manifest.json.before-rebuild";

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

int rebuild_index(const std::string& project_dir, const std::string& actor) {
  const fs::path root(project_dir);
  const fs::path tarven_dir = root / state::TARVEN_DIR;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "tarven state rebuild-index: project folder does not exist: "
              << project_dir << "\n";
    return 1;
  }
  if (!fs::is_directory(tarven_dir, ec)) {
    std::cerr << "tarven state rebuild-index: no state folder "
              << tarven_dir.string() << ": the project was never checked\n";
    return 1;
  }
  try {
    state::StateStore store(root);
    // The rebuild and its audit event are one step for any other process.
    const util::StateLock lock(tarven_dir);
    Json context = Json::object();
    try {
      context["listed_before"] =
          static_cast<long long>(store.load_manifest().runs.size());
    } catch (const state::StateStoreError& e) {
      context["listed_before"] = nullptr;
      std::cerr << e.what() << "\n";
    }
    const bool had_index = fs::exists(store.manifest_path(), ec);
    if (had_index)
      fs::rename(store.manifest_path(), tarven_dir / PREVIOUS_INDEX);
    const state::Manifest& manifest = [&]() -> const state::Manifest& {
      try {
        return store.rebuild_index();
      } catch (...) {
        // The old index goes back where it was rather than be lost.
        if (had_index)
          fs::rename(tarven_dir / PREVIOUS_INDEX, store.manifest_path(), ec);
        throw;
      }
    }();
    context["runs"] = static_cast<long long>(manifest.runs.size());
    context["baselines"] = static_cast<long long>(manifest.baselines.size());
    try {
      governance::AuditLogger(root).log("state.rebuild_index", actor, context);
    } catch (const fs::filesystem_error& e) {
      std::cerr << "warning: the audit event could not be written: " << e.what()
                << "\n";
    }
    std::cout << "Index rebuilt from the run files: "
              << plural(manifest.runs.size(), "run") << ", "
              << plural(manifest.baselines.size(), "baseline");
    if (context["listed_before"].is_number())
      std::cout << " (the index listed "
                << plural(context["listed_before"].get<std::size_t>(), "run")
                << ")";
    std::cout << "\n";
    if (had_index)
      std::cout << "The previous index is kept as "
                << (tarven_dir / PREVIOUS_INDEX).string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarven state rebuild-index: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

void add_state_commands(CLI::App& app) {
  static std::string project_dir;
  static std::string actor = "cli";
  auto* state = app.add_subcommand("state", "The project's run history");
  state->require_subcommand(1);
  auto* rebuild = state->add_subcommand(
      "rebuild-index",
      "Rebuild the run index (.tarven/manifest.json) from the run and baseline "
      "files, for a damaged or partial index; the old one is kept beside it");
  rebuild->add_option("PROJECT_DIR", project_dir, "Project folder")->required();
  rebuild->add_option("--actor", actor, "Who rebuilds, for the audit log")
      ->capture_default_str();
  rebuild->callback([] { exit_status() = rebuild_index(project_dir, actor); });
}

}  // namespace tarven::cli
