#include "verdict/trace_writer.h"

#include <exception>
#include <system_error>

#include "util/atomic_file.h"
#include "util/json_writer.h"
#include "util/state_folder.h"

namespace tarven::verdict {
namespace fs = std::filesystem;
namespace {

void write_step(util::JsonWriter& out, const DecisionStep& step) {
  out.begin_object();
  out.key("step").value(step.step);
  out.key("description").value(step.description);
  out.key("input_state").value(step.input_state);
  out.key("output_state").value(step.output_state);
  out.key("applied").value(step.applied);
  out.end_object();
}

}  // namespace

std::string render_audit_trace(const DecisionTrace& trace,
                               const std::string& run_id,
                               util::TimePoint written_at) {
  // Streamed from the steps: a trace that lists every blocking finding of
  // a large board is neither copied into a tree nor rendered from one.
  std::string text;
  util::JsonWriter out(text, false, util::JsonWriter::Form::ASCII);
  out.begin_object();
  out.key("timestamp").value(util::iso_utc_no_offset(written_at));
  out.key("run_id").value(run_id);
  out.key("trace").begin_array();
  for (const DecisionStep& step : trace.steps) write_step(out, step);
  out.end_array();
  out.end_object();
  return text;
}

fs::path write_audit_trace(const DecisionTrace& trace,
                           const std::string& run_id, const fs::path& output_dir,
                           const util::Clock& clock) {
  const fs::path audit_dir = output_dir / "audit";
  util::require_state_folder(output_dir, {"audit"});
  fs::create_directories(audit_dir);
  const std::string text = render_audit_trace(trace, run_id, clock());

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
