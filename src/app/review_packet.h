#pragma once

// Gathers the review packet of one filed run from the project's records:
// the artifact, its decision trace, the waivers it applied, its sign-offs
// and comments, and the audit log as it stands. Reads only: exporting
// writes no audit event, so two exports of one state compare equal.

#include <filesystem>
#include <optional>
#include <string>

#include "reporters/review_packet.h"

namespace tarven::app {

// The packet of run_id, or of the latest run without one. Throws
// std::invalid_argument "Run not found: {run_id}", or "No run has been filed
// in {folder}" for a project without runs.
reporters::ReviewPacket gather_review_packet(
    const std::filesystem::path& project_root,
    const std::optional<std::string>& run_id = {});

// The packet rendered as its HTML document.
std::string review_packet_html(const std::filesystem::path& project_root,
                               const std::optional<std::string>& run_id = {});

}  // namespace tarven::app
