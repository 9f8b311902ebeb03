/*
 * Works out which files a watch follows and digests their content. watch_targets reads the
 * configuration and gathers the paths; the matching, digesting and naming functions work on that
 * set without reading the configuration again. Paths are compared by spelling, so whatever adds or
 * looks up a path must use the same absolute, normalised form.
 */
#include "app/watch_inputs.h"

#include <exception>

#include "config/loader.h"
#include "util/hash.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

fs::path resolve(const fs::path& root, const std::string& configured) {
  const fs::path p(configured);
  return absolute_normal(p.is_absolute() ? p : root / p);
}

// Takes every schematic in the folder, referenced or not, without descending into subfolders. A
// folder that cannot be read ends the loop instead of throwing. The found paths need no
// normalising because the schematic's own path already is.
void add_sibling_sheets(const fs::path& schematic, std::set<fs::path>& files) {
  std::error_code ec;
  for (fs::directory_iterator it(schematic.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".kicad_sch") files.insert(it->path());
  }
}

}  // namespace

// Works on the spelling, so the file need not exist and links are not followed. If no absolute
// path can be formed, the path is normalised as given.
fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

WatchTargets watch_targets(const fs::path& project_root) {
  WatchTargets targets;
  const fs::path root = absolute_normal(project_root);
  const fs::path config_file = root / ".tarven.yml";
  // Inserted before loading, so it is in the set even when load_config throws.
  targets.files.insert(config_file);
  try {
    const config::Config config = config::load_config(config_file);
    for (const std::string* input :
         {&config.inputs.bom, &config.inputs.fmea, &config.inputs.netlist}) {
      if (!input->empty()) targets.files.insert(resolve(root, *input));
    }
    if (!config.inputs.netlist.empty()) {
      const fs::path netlist = resolve(root, config.inputs.netlist);
      if (netlist.extension() == ".kicad_sch")
        add_sibling_sheets(netlist, targets.files);
    }
  } catch (const std::exception& e) {
    targets.config_error = e.what();
  }
  for (const fs::path& file : targets.files)
    targets.folders.insert(file.parent_path());
  return targets;
}

bool is_watched(const WatchTargets& targets, const fs::path& path) {
  return targets.files.count(path.lexically_normal()) > 0;
}

InputDigests input_digests(const WatchTargets& targets) {
  InputDigests digests;
  for (const fs::path& file : targets.files) {
    try {
      digests[file] = util::sha256_file_hex(file);
    } catch (const std::exception&) {
      // Unreadable counts as missing; the check names the real error.
      digests[file] = "";
    }
  }
  return digests;
}

// The relative form is empty when the two paths share no root and starts with ".." for a file
// outside; both keep the full path. In project /p, /p/in/bom.csv is named in/bom.csv.
std::string name_in_project(const fs::path& file, const fs::path& project_root) {
  const fs::path relative =
      file.lexically_relative(absolute_normal(project_root));
  const bool inside = !relative.empty() && *relative.begin() != "..";
  return inside ? relative.string() : file.string();
}

std::string describe_targets(const WatchTargets& targets,
                             const fs::path& project_root) {
  std::string out;
  // The set is sorted, so the names come in path order, not in the order of the configuration.
  for (const fs::path& file : targets.files) {
    if (!out.empty()) out += ", ";
    out += name_in_project(file, project_root);
  }
  return out;
}

}  // namespace tarven::app
