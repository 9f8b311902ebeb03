/*
 * Gives each test its own folder under the system's temporary directory, deleted with its content
 * on destruction, and finds the fixture folders from the compiled-in source path, which an
 * environment variable can override for the shared ones.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace tarven::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("tarven-test-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a clash draws a new name
    // instead of sharing it.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;  // Leftovers in /tmp are harmless.
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& relative,
                        const std::string& content) const {
  const fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << content;
  return target;
}

fs::path shared_fixtures() {
  if (const char* env = std::getenv("TARVEN_SHARED_FIXTURES")) return env;
  return fs::path(TARVEN_SOURCE_DIR) / "tests" / "fixtures" / "shared";
}

fs::path repo_fixtures() {
  return fs::path(TARVEN_SOURCE_DIR) / "tests" / "fixtures";
}

}  // namespace tarven::testing
