#pragma once

// Whether the project's latest filed run already checked the inputs as they
// are now: another watcher, a server's watch or a terminal check may have
// filed it for the same save. The watch then reports that run rather than
// filing a second one for content that did not change since.

#include <filesystem>
#include <optional>
#include <vector>

#include "app/watch_inputs.h"
#include "app/watch_run.h"
#include "util/json.h"

namespace tarven::app {

// True when every file in changed is one the artifact recorded and every
// input it recorded (BOM, FMEA, schematic, configuration) has the digest it
// recorded. A change of any other file (a schematic's sub-sheet) counts as
// new content, since the run kept no digest of it.
bool checked_same_inputs(const Json& artifact,
                         const std::filesystem::path& project_root,
                         const InputDigests& digests,
                         const std::vector<std::filesystem::path>& changed);

// The latest filed run as a watch run (already_filed set) when it checked
// the same inputs; nothing otherwise or when there is no run. Reads only.
std::optional<WatchRun> run_filed_for(
    const std::filesystem::path& project_root, const InputDigests& digests,
    const std::vector<std::filesystem::path>& changed);

}  // namespace tarven::app
