#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What tells one version of a file from another without reading it: a file
// replaced by a rename has another inode, one rewritten in place another
// modification or change time and mostly another size.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path now; nothing when there is none or it
// is not a regular file (with Links::REFUSE a symbolic link is not one).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path,
                                          Links links = Links::FOLLOW);

// A folder held open to look at many of its files by name: each look
// resolves the name alone, not the whole path again. A folder that cannot
// be opened holds no file.
class OpenFolder {
 public:
  explicit OpenFolder(const std::filesystem::path& path);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // file_identity of the file `name` in the folder, with Links::FOLLOW.
  std::optional<FileIdentity> file_identity(const char* name) const;

 private:
  int fd_ = -1;
};

// The same for a folder: its identity changes whenever an entry is added,
// removed or renamed (a file replaced by a rename included).
std::optional<FileIdentity> folder_identity(const std::filesystem::path& path);

// The whole file as bytes. Throws std::filesystem::filesystem_error when it
// cannot be opened or read (a folder, no permission, nothing there) or is
// refused as above. When identity is given, it receives the identity of the
// file that was read, taken from the open file, so it matches the bytes.
std::string read_file(const std::filesystem::path& path,
                      Links links = Links::FOLLOW,
                      FileIdentity* identity = nullptr);

}  // namespace tarven::util

template <>
struct std::is_error_code_enum<tarven::util::FileRefusal> : std::true_type {};
