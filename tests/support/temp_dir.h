#pragma once

// Test helpers: a temporary folder removed with its content, and a check that
// a call throws one error type with exactly one message.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tarven::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes content to path()/relative, creating folders; returns the path.
  std::filesystem::path write(const std::string& relative,
                              const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Fails unless fn throws E carrying exactly this message.
template <typename E, typename Fn>
void expect_error(Fn fn, const std::string& message) {
  try {
    fn();
  } catch (const E& e) {
    EXPECT_EQ(message, e.what());
    return;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other error thrown: " << e.what();
    return;
  }
  ADD_FAILURE() << "nothing thrown, expected: " << message;
}

// Folder of the shared fixtures of real files (workbooks, BOMs, schematics).
std::filesystem::path shared_fixtures();

// Folder tests/fixtures of this repository.
std::filesystem::path repo_fixtures();

}  // namespace tarven::testing
