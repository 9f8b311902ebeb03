/*
 * Writes a text file atomically and turns a filesystem error into an Error naming the content, the
 * path and the system's reason; other exceptions pass through unchanged.
 */
#include "output_file.h"

#include "util/atomic_file.h"
#include "util/errors.h"

namespace tarven::cli {
namespace fs = std::filesystem;

void write_output_file(const fs::path& path, const std::string& text,
                       const std::string& what) {
  const std::string prefix = path.filename().string() + ".";
  try {
    util::atomic_write_file(
        path, text, util::USER_FILE,
        {.temp_prefix = prefix, .links = util::Links::FOLLOW});
  } catch (const fs::filesystem_error& e) {
    throw Error("Cannot write the " + what + " to " + path.string() + ": " +
                e.code().message());
  }
}

}  // namespace tarven::cli
