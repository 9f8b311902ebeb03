#pragma once

// Paths that a project's own configuration names for files the tool writes
// (output.report, output.json). A project received from someone else must
// not be able to make a reviewer's check overwrite files outside it.

#include <filesystem>
#include <string>

namespace tarven::util {

// The path that `configured` (relative to root, or absolute) names once every
// symbolic link in it is followed, or a std::invalid_argument
// "{key} in .tarven.yml must stay inside the project folder: {configured}"
// when that lies outside root or inside its state folder .tarven/ (where it
// would replace the run history), or names the project folder itself.
std::filesystem::path resolve_inside_project(const std::filesystem::path& root,
                                             const std::string& configured,
                                             const std::string& key);

}  // namespace tarven::util
