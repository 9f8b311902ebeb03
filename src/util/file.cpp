/*
 * Opens, reads and identifies files while refusing whatever is not a regular file. Reading goes
 * through open_regular_file, which opens the path first and then judges the open descriptor, so
 * the type checked belongs to the very file that is read. The identity functions take only a stat
 * and answer nothing where the reading path throws. Refusals carry codes of an error category
 * defined here, while failed system calls keep their errno, so both reach the caller as
 * filesystem_error.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarven::util {
namespace fs = std::filesystem;

namespace {

// errno is copied first because close() may overwrite it. A negative fd means that nothing was
// opened, so nothing is closed.
[[noreturn]] void fail(int fd, const char* what, const fs::path& path) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  throw fs::filesystem_error(what, path,
                             std::error_code(error, std::generic_category()));
}

class FileRefusalCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarven.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileRefusal>(code)) {
      case FileRefusal::NOT_REGULAR:
        return "not a regular file";
      case FileRefusal::NAMED_PIPE:
        return "not a regular file: a named pipe";
      case FileRefusal::DEVICE:
        return "not a regular file: a device";
      case FileRefusal::SOCKET:
        return "not a regular file: a socket";
      case FileRefusal::SYMBOLIC_LINK:
        return "a symbolic link, which the state folder never follows";
      case FileRefusal::NOT_A_FOLDER:
        return "not a folder";
    }
    // An error_code can hold any integer, so a value outside the enumeration still gets a message.
    return "refused";
  }
};

}  // namespace

const std::error_category& file_refusal_category() {
  // Error codes refer to their category and compare it by address, so there has to be one object
  // that outlives them.
  static const FileRefusalCategory category;
  return category;
}

std::error_code make_error_code(FileRefusal refusal) {
  return {static_cast<int>(refusal), file_refusal_category()};
}

std::error_code refusal_for_mode(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISFIFO(mode)) return FileRefusal::NAMED_PIPE;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileRefusal::DEVICE;
  if (S_ISSOCK(mode)) return FileRefusal::SOCKET;
  if (S_ISLNK(mode)) return FileRefusal::SYMBOLIC_LINK;
  return FileRefusal::NOT_REGULAR;
}

// Opened without blocking, so that a named pipe without a writer cannot hold
// the caller (and with it the server and the state lock) before its type is
// known.
int open_regular_file(const fs::path& path, Links links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (links == Links::REFUSE) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  // ELOOP also comes from a loop of links among the parent folders. The lstat confirms that the
  // last part itself is a link before the error says so; otherwise the plain errno is reported
  // below.
  if (fd < 0 && errno == ELOOP && links == Links::REFUSE) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      throw fs::filesystem_error("cannot open file", path,
                                 FileRefusal::SYMBOLIC_LINK);
  }
  if (fd < 0) fail(fd, "cannot open file", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(fd, "cannot open file", path);
  // Opening a folder read-only succeeds, so it has to be caught here, ahead of refusal_for_mode,
  // which would only call it not regular.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw fs::filesystem_error("Is a directory", path,
                               std::make_error_code(std::errc::is_a_directory));
  }
  if (const std::error_code refusal = refusal_for_mode(info.st_mode)) {
    ::close(fd);
    throw fs::filesystem_error("cannot open file", path, refusal);
  }
  // Only the open had to be non-blocking; the caller gets an ordinary descriptor. A failure to
  // clear the flag is ignored.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// One read into a buffer of the file's size: large inputs (a BOM of
// hundreds of megabytes) are neither copied twice nor grown step by step.
namespace {

// Seconds and nanoseconds are joined into one count, so 2 s and 5 ns become 2000000005. The
// seconds are widened to 64 bits before the multiplication.
FileIdentity identity_from(const struct stat& info) {
  return FileIdentity{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::int64_t>(info.st_size),
      .mtime_ns =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
          info.st_mtim.tv_nsec,
      .ctime_ns =
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 +
          info.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path, Links links) {
  struct stat info {};
  // lstat describes the link itself, which then fails the regular-file test below.
  const int rc = links == Links::REFUSE ? ::lstat(path.c_str(), &info)
                                        : ::stat(path.c_str(), &info);
  if (rc != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return identity_from(info);
}

// O_PATH gives a descriptor for looking up names, not for reading. A failed open leaves it
// negative, which file_identity checks.
OpenFolder::OpenFolder(const fs::path& path)
    : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileIdentity> OpenFolder::file_identity(const char* name) const {
  struct stat info {};
  if (fd_ < 0 || ::fstatat(fd_, name, &info, 0) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return identity_from(info);
}

std::optional<FileIdentity> folder_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::nullopt;
  return identity_from(info);
}

std::string read_file(const fs::path& path, Links links,
                      FileIdentity* identity) {
  const int fd = open_regular_file(path, links);
  std::string data;
  struct stat info {};
  // If fstat fails, reading still works through the probe below, but identity is left untouched.
  const bool known = ::fstat(fd, &info) == 0;
  if (known && identity) *identity = identity_from(info);
  if (known && info.st_size > 0)
    data.resize(static_cast<std::size_t>(info.st_size));
  std::size_t used = 0;
  for (;;) {
    // A file of 10 bytes fills data, then comes here, where a probe of 0 bytes confirms the end. A
    // file reported as empty starts here at once.
    if (used == data.size()) {
      // The size was only a hint: a growing file reads on.
      char probe[65536];
      const ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(fd, "cannot read file", path);
      if (n == 0) break;
      data.append(probe, static_cast<std::size_t>(n));
      used = data.size();
      continue;
    }
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(fd, "cannot read file", path);
    // The file became shorter than its reported size; the resize after the loop cuts off the
    // unfilled tail.
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return data;
}

}  // namespace tarven::util
