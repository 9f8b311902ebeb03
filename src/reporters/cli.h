#pragma once

// The console report of one scored gate result: plain text for a terminal,
// optionally coloured with ANSI sequences. The layout is the same with and
// without colour. A pure formatter; printing is the caller's business.

#include <string>
#include <vector>

#include "config/loader.h"
#include "models/canonical.h"

namespace tarven::reporters {

struct CliReportOptions {
  bool use_color = true;
  // Inputs or checks the run could not look at; when not empty, a short
  // "Not checked:" list goes before the closing disclaimer. Empty keeps the
  // report exactly in its plain form.
  std::vector<std::string> not_checked;
};

// Lines joined by "\n", no line feed after the last line.
std::string format_cli(const models::GateResult& result,
                       const config::Config& config, bool use_color = true);
std::string format_cli(const models::GateResult& result,
                       const config::Config& config,
                       const CliReportOptions& options);

// width full blocks U+2588 for 100, light shades U+2591 for the rest; the
// count of full blocks is score / 100 * width rounded, halves to even.
std::string _score_bar(long long score, int width = 10);

// "-{weight}" of the first breakdown entry of the check: the deduction per
// issue, not the check's total. Empty when the check has no entry.
std::string _get_deduction(const models::GateResult& result,
                           const std::string& check_id);

}  // namespace tarven::reporters
