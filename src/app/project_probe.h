#pragma once

// What a folder is before anything is done in it: a project (it holds
// .tarven.yml), the state folder of one, or neither. Opening a folder in the
// UI asks this first, so that a wrong folder gets a clear message and no
// check ever leaves a state folder in it. Reads only.

#include <filesystem>

#include "util/json.h"

namespace tarven::app {

// project_root (as given), is_project, config_path, suggested_root (the
// project that a state folder belongs to, or null) and message (why the
// folder is not a project, or null), in this order.
Json probe_project(const std::filesystem::path& folder);

}  // namespace tarven::app
