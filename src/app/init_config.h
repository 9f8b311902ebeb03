#pragma once

// The .tarven.yml that tarven init writes: rendered from a project scan, and
// written without ever losing a configuration the user already has.

#include <filesystem>
#include <optional>
#include <string>

#include "app/project_init.h"

namespace tarven::app {

// The .tarven.yml text for a scan: the inputs found, commented lines for
// those not found, and why each FMEA column was mapped. Pure.
std::string render_config(const ProjectScan& scan);

// Writes root/.tarven.yml through a temporary file and a rename. An
// existing file is refused with InitError unless force is set; then it is
// first copied to .tarven.yml.bak (or .bak.2, .bak.3, ... when that is
// taken), whose path is returned.
std::optional<std::filesystem::path> write_config(
    const std::filesystem::path& root, const std::string& text, bool force);

}  // namespace tarven::app
