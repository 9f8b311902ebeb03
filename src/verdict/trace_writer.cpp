#include "verdict/trace_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "util/json_io.h"

namespace tarven::verdict {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno() {
  throw std::system_error(errno, std::generic_category());
}

void write_text(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        0666);
  if (fd < 0) throw_errno();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      throw std::system_error(saved, std::generic_category());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw_errno();
}

}  // namespace

fs::path write_audit_trace(const DecisionTrace& trace,
                           const std::string& run_id,
                           const fs::path& output_dir,
                           const util::Clock& clock) {
  const fs::path audit_dir = output_dir / "audit";
  fs::create_directories(audit_dir);
  Json record = Json::object();
  record["timestamp"] = util::iso_utc_no_offset(clock());
  record["run_id"] = run_id;
  record["trace"] = trace.to_dict()["decision_trace"];
  const std::string text = util::render_ascii(record);

  const fs::path path = audit_dir / (run_id + "_decision_trace.json");
  try {
    write_text(path, text);
  } catch (const std::system_error& e) {
    std::throw_with_nested(AuditTraceWriteError(
        "Failed to write audit trace to " + path.string() + ": " +
        e.code().message()));
  }
  return path;
}

}  // namespace tarven::verdict
