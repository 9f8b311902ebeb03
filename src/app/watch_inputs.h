#pragma once

// What a watch of one project follows: `.tarven.yml` and the inputs it
// configures, and the digests that tell a save that changed something from
// one that only touched the files.

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace tarven::app {

struct WatchTargets {
  // Absolute, normalised paths of the watched files.
  std::set<std::filesystem::path> files;
  // The folders holding them, the ones the file watch follows.
  std::set<std::filesystem::path> folders;
  // Why the configuration could not be read, "" when it was; then only
  // `.tarven.yml` is followed, so that fixing it is seen.
  std::string config_error;
};

// Content digest of every watched file, "" for one that is missing or
// cannot be read, by path.
using InputDigests = std::map<std::filesystem::path, std::string>;

// `.tarven.yml`, the configured BOM, FMEA and schematic (resolved against
// the project folder as the check resolves them) and, for a KiCad
// schematic, every `.kicad_sch` beside it, since its sub-sheets are read
// from there.
WatchTargets watch_targets(const std::filesystem::path& project_root);

// True when path (as an event names it) is one of the watched files.
bool is_watched(const WatchTargets& targets, const std::filesystem::path& path);

InputDigests input_digests(const WatchTargets& targets);

// The path made absolute against the working folder, without "." or "..";
// the form every watched path is kept in.
std::filesystem::path absolute_normal(const std::filesystem::path& path);

// A file named for the user: relative to the project folder when it lies
// inside it, else as it is.
std::string name_in_project(const std::filesystem::path& file,
                            const std::filesystem::path& project_root);

// The watched files' names relative to the project folder where they lie
// inside it, for the user: "bom.csv, dfmea.xlsx, .tarven.yml".
std::string describe_targets(const WatchTargets& targets,
                             const std::filesystem::path& project_root);

}  // namespace tarven::app
