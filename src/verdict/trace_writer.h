#pragma once

// Writes the full decision trace of one run to
// <output_dir>/audit/<run_id>_decision_trace.json.

#include <filesystem>
#include <string>

#include "util/errors.h"
#include "util/time.h"
#include "verdict/trace.h"

namespace tarven::verdict {

// Opening or writing the trace file failed. The message is
// "Failed to write audit trace to {path}: {error}"; the underlying
// std::system_error is nested (std::rethrow_if_nested gives it).
struct AuditTraceWriteError : Error {
  using Error::Error;
};

// The text of the trace file: {"timestamp", "run_id", "trace"} with the
// steps in their detailed form, 2-space indented and pure ASCII (every
// character outside ASCII escaped as \uXXXX), the timestamp without offset.
std::string render_audit_trace(const DecisionTrace& trace,
                               const std::string& run_id,
                               util::TimePoint written_at);

// Writes render_audit_trace's text and returns the file's path. The text goes to a temporary file ".trace_<random>.tmp"
// beside it that is renamed over the target, so a crash mid-write leaves the
// old file or none, never a partial one. Failing to create the audit
// directory throws std::filesystem::filesystem_error unchanged.
std::filesystem::path write_audit_trace(
    const DecisionTrace& trace, const std::string& run_id,
    const std::filesystem::path& output_dir,
    const util::Clock& clock = util::system_clock());

}  // namespace tarven::verdict
