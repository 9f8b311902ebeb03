#pragma once

// The process-wide log. Lines read
// "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] component: message" in local time; the
// minimum level is INFO; standard error unless a file is set.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarven::util {

class Logger {
 public:
  explicit Logger(std::string component) : component_(std::move(component)) {}
  void info(std::string_view message) const;
  void warning(std::string_view message) const;
  void error(std::string_view message) const;
  const std::string& component() const { return component_; }

 private:
  std::string component_;
};

// The logger of one component (for example "tarven.api.routes").
Logger get_logger(std::string_view component);

// Sends every later line to the file (appending, created when missing)
// instead of standard error. Throws when the file cannot be opened.
void log_to_file(const std::filesystem::path& path);

// Sends every later line to standard error (the default).
void log_to_stderr();

// Drops every line (tests that provoke logged failures on purpose).
void log_silence(bool silent);

}  // namespace tarven::util
