#include "util/file.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarven::util {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw fs::filesystem_error("Is a directory", path,
                               std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot open file", path,
                               std::error_code(errno, std::generic_category()));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad())
    throw fs::filesystem_error("cannot read file", path,
                               std::make_error_code(std::errc::io_error));
  return std::move(buffer).str();
}

}  // namespace tarven::util
