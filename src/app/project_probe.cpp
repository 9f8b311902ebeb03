/*
 * Classifies a folder by looking at the disk, and returns the verdict as JSON. The tests run in a
 * fixed order and the first that fits returns, so a folder holding .tarven.yml counts as a project
 * even inside a state folder. The file tests use an error_code, so a path that cannot be examined
 * counts as absent instead of throwing.
 */
#include "app/project_probe.h"

#include <system_error>

#include "state/store.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The folder itself without a trailing separator, so that "x/.tarven/" has
// the name .tarven and the parent x.
fs::path tidy(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  // Normalised "x/.tarven/" has an empty file name; its parent path is "x/.tarven".
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
    p = p.parent_path();
  return p;
}

}  // namespace

Json probe_project(const fs::path& folder) {
  const fs::path config = folder / ".tarven.yml";
  Json out = Json::object();
  out["project_root"] = folder.string();
  out["is_project"] = false;
  out["config_path"] = config.string();
  out["suggested_root"] = nullptr;
  out["message"] = nullptr;
  if (!folder_at(folder)) {
    out["message"] = folder.string() +
                     " is a file, not a folder. Choose the project folder "
                     "that holds .tarven.yml.";
    return out;
  }
  if (regular_file_at(config)) {
    out["is_project"] = true;
    return out;
  }
  // The state folder itself or any folder inside it, such as its runs.
  const fs::path self = tidy(folder);
  // Climbs from x/.tarven/runs/r1 to x/.tarven, whose parent x must hold .tarven.yml; a .tarven
  // folder without that is passed over. The root test is needed because a root is its own parent.
  for (fs::path p = self; p.has_parent_path() && p != p.root_path();
       p = p.parent_path()) {
    const fs::path parent = p.parent_path();
    if (p.filename() != state::TARVEN_DIR ||
        !regular_file_at(parent / ".tarven.yml"))
      continue;
    out["suggested_root"] = parent.string();
    out["message"] = folder.string() + (p == self ? " is" : " is inside") +
                     " the state folder of the project " + parent.string() +
                     ", not a project. Open " + parent.string() + " instead.";
    return out;
  }
  out["message"] = "No .tarven.yml in " + folder.string() +
                   ": this folder is not a Tarven project. Choose the folder "
                   "that holds the project's .tarven.yml.";
  return out;
}

}  // namespace tarven::app
