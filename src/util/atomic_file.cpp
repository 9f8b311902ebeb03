/*
 * Replaces a whole file by filling a temporary file beside it and renaming that over the target.
 * atomic_write_file wraps its bytes in a fill callback for atomic_write_with, which settles the
 * real target first and then runs fill, fsync, close and rename in that order. Under Links::FOLLOW
 * a special file leaves this route early for write_in_place, which has no temporary file and so no
 * old content to fall back on.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "util/hash.h"

namespace tarven::util {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what,
                              const fs::path& path) {
  throw fs::filesystem_error(what, path,
                             std::error_code(error, std::generic_category()));
}

// The rename is only durable once the directory entry itself is on disk.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // Best effort: some file systems refuse directory fds.
  ::fsync(fd);
  ::close(fd);
}

// A terminal, a pipe or a device has no content to replace: writing beside
// it and renaming would swap the device node for a plain file.
bool is_existing_special_file(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link to a terminal counts as special too. A missing path makes stat
  // fail and takes the normal route.
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
         !S_ISDIR(info.st_mode);
}

void write_in_place(const fs::path& path, const std::function<int(int)>& fill) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "cannot open", path);
  int error = 0;
  try {
    error = fill(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // The failure is already held in error, so whatever close does to errno cannot change what is
  // reported.
  if (error != 0) {
    ::close(fd);
    throw_errno(error, "cannot write", path);
  }
  if (::close(fd) != 0) throw_errno(errno, "cannot close", path);
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest for the next round: if 4 of 10 bytes were taken, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void atomic_write_with(const fs::path& requested, mode_t mode,
                       const AtomicWriteOptions& options,
                       const std::function<int(int fd)>& fill) {
  fs::path path = requested;
  if (options.links == Links::FOLLOW) {
    if (is_existing_special_file(path)) return write_in_place(path, fill);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      const fs::path resolved = fs::weakly_canonical(path, ec);
      if (!ec) path = resolved;
    }
  }
  // The temporary file must share the target's folder, because rename cannot cross file systems. A
  // bare name such as "out.json" has an empty parent, so "." stands in.
  const fs::path dir =
      path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::create_directories(dir);
  const std::string prefix = options.temp_prefix.empty()
                                 ? "." + path.filename().string() + "."
                                 : std::string(options.temp_prefix);

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir / (prefix + random_hex(8) + ".tmp");
    // O_EXCL refuses a name that already exists, even as a link. Only that case draws another
    // name, up to 100 times.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST)
      throw_errno(errno, "cannot create temporary file", tmp);
  }
  if (fd < 0) throw_errno(errno, "cannot create temporary file", tmp);

  try {
    if (const int error = fill(fd))
      throw_errno(error, "cannot write temporary file", tmp);
    if (::fsync(fd) != 0) throw_errno(errno, "cannot sync temporary file", tmp);
    const int closed = ::close(fd);
    // Cleared before the result is checked, so the handler below cannot close the same number
    // twice and hit a descriptor another thread has just opened.
    fd = -1;
    if (closed != 0) throw_errno(errno, "cannot close temporary file", tmp);
    fs::rename(tmp, path);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;  // Cleanup is best effort; the first error wins.
    fs::remove(tmp, ignored);
    throw;
  }
  sync_directory(dir);
}

void atomic_write_file(const fs::path& path, std::string_view bytes,
                       mode_t mode, const AtomicWriteOptions& options) {
  atomic_write_with(path, mode, options,
                    [&](int fd) { return write_all(fd, bytes); });
}

}  // namespace tarven::util
