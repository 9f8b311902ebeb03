/*
 * Writes log lines to one process-wide spdlog sink, shared by every Logger. A Logger adds only its
 * component name; write() then drops the line when silenced, or formats and flushes it under the
 * mutex. The same mutex guards replacing the sink, and standard error is the default when none was
 * installed before the first line.
 */
#include "util/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tarven::util {
namespace {

// spdlog names levels in lower case ("warning" as "warning"); the product's
// lines carry INFO, WARNING and ERROR.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = "INFO";
    if (msg.level == spdlog::level::warn) name = "WARNING";
    // Levels above err also read ERROR, and those below warn keep INFO.
    if (msg.level >= spdlog::level::err) name = "ERROR";
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

struct LogState {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  // Atomic because write() reads it before taking the mutex.
  std::atomic<bool> silent{false};
};

LogState& state() {
  // Built on first use, so logging also works while other static objects are being initialized.
  static LogState s;
  return s;
}

// The caller holds the mutex; it is not recursive, so locking again here would deadlock.
void install_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which looks up %* while it compiles the pattern.
  formatter->add_flag<LevelFlag>('*').set_pattern(
      "%Y-%m-%d %H:%M:%S,%e [%*] %v");
  sink->set_formatter(std::move(formatter));
  state().sink = std::move(sink);
}

std::shared_ptr<spdlog::sinks::sink> current_sink() {
  if (!state().sink)
    install_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  return state().sink;
}

void write(spdlog::level::level_enum level, const std::string& component,
           std::string_view message) {
  if (state().silent) return;
  std::lock_guard<std::mutex> lock(state().mutex);
  // log_msg keeps only a view of the text, so this string has to outlive the log call.
  const std::string line = component + ": " + std::string(message);
  spdlog::details::log_msg msg(spdlog::source_loc{}, "", level, line);
  auto sink = current_sink();
  sink->log(msg);
  sink->flush();
}

}  // namespace

void Logger::info(std::string_view message) const {
  write(spdlog::level::info, component_, message);
}
void Logger::warning(std::string_view message) const {
  write(spdlog::level::warn, component_, message);
}
void Logger::error(std::string_view message) const {
  write(spdlog::level::err, component_, message);
}

Logger get_logger(std::string_view component) {
  return Logger(std::string(component));
}

void log_to_file(const std::filesystem::path& path) {
  // Opened before the lock and the swap: if the file cannot be opened, spdlog throws and the
  // earlier sink stays in use.
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string());
  std::lock_guard<std::mutex> lock(state().mutex);
  install_sink(std::move(sink));
}

void log_to_stderr() {
  std::lock_guard<std::mutex> lock(state().mutex);
  install_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

// The sink stays installed, so lines resume at the same target once silence is lifted.
void log_silence(bool silent) { state().silent = silent; }

}  // namespace tarven::util
