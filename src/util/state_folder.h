#pragma once

// The state folder of a project (.tarven/) and its subfolders must be real
// folders of the project: a symbolic link planted there by whoever sent the
// project would carry every write of the stores into a folder elsewhere.

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace tarven::util {

// The refusal of a state folder, a filesystem_error (so that the audit log's
// writers, which pass over file-system failures, do so here too) whose
// message names the folder and says what is wrong with it.
class StateFolderError : public std::filesystem::filesystem_error {
 public:
  StateFolderError(const std::filesystem::path& folder, std::error_code why);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws StateFolderError unless tarven_dir and each of its named subfolders
// is missing (it will be created as a real folder) or is a folder that is not
// a symbolic link. Other failures to look at a folder are left to the write
// that follows.
void require_state_folder(
    const std::filesystem::path& tarven_dir,
    std::initializer_list<std::string_view> subfolders = {});

// The same for a store that knows only its own folder (.tarven/waivers):
// that folder and the state folder holding it.
void require_store_folder(const std::filesystem::path& store_dir);

}  // namespace tarven::util
