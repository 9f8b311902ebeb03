#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarven::util {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int fd, const char* what, const fs::path& path) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  throw fs::filesystem_error(what, path,
                             std::error_code(error, std::generic_category()));
}

}  // namespace

// One read into a buffer of the file's size: large inputs (a BOM of
// hundreds of megabytes) are neither copied twice nor grown step by step.
std::string read_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw fs::filesystem_error("Is a directory", path,
                               std::make_error_code(std::errc::is_a_directory));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(fd, "cannot open file", path);
  std::string data;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    data.resize(static_cast<std::size_t>(info.st_size));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      // The size was only a hint: a growing file or a pipe reads on.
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
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return data;
}

}  // namespace tarven::util
