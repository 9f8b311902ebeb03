#include "verdict/trace_writer.h"

#include <exception>
#include <system_error>

#include "util/atomic_file.h"
#include "util/json_io.h"
#include "util/state_folder.h"

namespace tarven::verdict {
namespace fs = std::filesystem;
fs::path write_audit_trace(const DecisionTrace& trace,
                           const std::string& run_id, const fs::path& output_dir,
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
    // Written beside the target and renamed over it, so that a crash
    // mid-write never leaves a partial trace where a reviewer would read it.
    util::atomic_write_file(path, text, util::USER_FILE,
                            {.temp_prefix = ".trace_"});
  } catch (const std::system_error& e) {
    std::throw_with_nested(
        AuditTraceWriteError("Failed to write audit trace to " + path.string() +
                             ": " + e.code().message()));
  }
  return path;
}

}  // namespace tarven::verdict
