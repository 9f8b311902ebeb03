#include "verdict/trace_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "util/hash.h"
#include "util/json_io.h"
#include "util/state_folder.h"

namespace tarven::verdict {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno() {
  throw std::system_error(errno, std::generic_category());
}

// Written beside the target and renamed over it, so that a crash mid-write
// never leaves a partial trace where a reviewer would read it.
void write_text(const fs::path& path, const std::string& text) {
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path.parent_path() / (".trace_" + util::random_hex(8) + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw_errno();
  }
  if (fd < 0) throw_errno();
  int failed = 0;
  std::size_t done = 0;
  while (done < text.size() && failed == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (failed == 0 && ::fsync(fd) != 0) failed = errno;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    ::unlink(tmp.c_str());  // Best effort; the first error is the one reported.
    throw std::system_error(failed, std::generic_category());
  }
}

}  // namespace

fs::path write_audit_trace(const DecisionTrace& trace,
                           const std::string& run_id,
                           const fs::path& output_dir,
                           const util::Clock& clock) {
  const fs::path audit_dir = output_dir / "audit";
  util::require_state_folder(output_dir, {"audit"});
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
