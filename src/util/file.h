#pragma once

#include <filesystem>
#include <string>

namespace tarven::util {

// The whole file as bytes. Throws std::filesystem::filesystem_error when it
// cannot be opened or read (a folder, no permission, nothing there).
std::string read_file(const std::filesystem::path& path);

}  // namespace tarven::util
