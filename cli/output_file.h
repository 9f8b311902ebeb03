#pragma once

// How the command line writes the files it is asked for (reports, packets):
// next to the target first and renamed over it, so an interrupted run never
// leaves half a file where a CI step or a reviewer expects a whole one.

#include <filesystem>
#include <string>

namespace tarven::cli {

// Creates missing parent folders; a symbolic link the user named is
// followed. Throws tarven::Error "Cannot write the {what} to {path}:
// {reason}" when any step fails.
void write_output_file(const std::filesystem::path& path,
                       const std::string& text, const std::string& what);

}  // namespace tarven::cli
