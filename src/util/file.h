#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tarven::util {

// Whether the last part of a path may be a symbolic link. The user's own
// inputs may be links; files inside the state folder are never followed, so
// a link planted there (in a project folder received from someone else)
// cannot redirect a read or a write.
enum class Links { FOLLOW, REFUSE };

// Why a path was refused before anything was read from or written to it.
enum class FileRefusal {
  NOT_REGULAR = 1,
  NAMED_PIPE,
  DEVICE,
  SOCKET,
  SYMBOLIC_LINK,
  NOT_A_FOLDER,
};

// Messages such as "not a regular file: a named pipe"; the codes are
// FileRefusal values.
const std::error_category& file_refusal_category();
std::error_code make_error_code(FileRefusal refusal);

// The refusal of a file whose type is `mode` (st_mode), or no error for a
// regular file.
std::error_code refusal_for_mode(unsigned mode);

// Opens path read-only and returns the descriptor, which the caller closes.
// A named pipe, device or socket is refused before a byte is read, so it
// never blocks the caller; with Links::REFUSE so is a symbolic link. Throws
// std::filesystem::filesystem_error ("Is a directory" for a folder).
int open_regular_file(const std::filesystem::path& path,
                      Links links = Links::FOLLOW);

// The whole file as bytes. Throws std::filesystem::filesystem_error when it
// cannot be opened or read (a folder, no permission, nothing there) or is
// refused as above.
std::string read_file(const std::filesystem::path& path,
                      Links links = Links::FOLLOW);

}  // namespace tarven::util

template <>
struct std::is_error_code_enum<tarven::util::FileRefusal> : std::true_type {};
