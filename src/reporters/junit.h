#pragma once

// The JUnit XML export of one gate check, for CI systems that show test
// reports. One test suite per enabled check, in the checks' order: a failing
// test case per finding (named by its entity), or one passing case when the
// check found nothing. A pure formatter; writing is the caller's business.

#include <optional>
#include <string>
#include <vector>

#include "config/loader.h"
#include "delta/finding_delta.h"
#include "models/canonical.h"
#include "reporters/sarif.h"
#include "verdict/composer.h"

namespace tarven::reporters {

struct JUnitOptions {
  std::string run_id;
  // The composed gate verdict; without it the score-based verdict stands.
  std::optional<models::GateVerdict> gate_verdict;
  // Waivers applied to findings, named in their test cases.
  std::vector<verdict::AppliedWaiverDetail> waivers;
  // With a delta every finding's case says whether it is new or unchanged.
  // Not owned: the comparison of a large board holds every finding twice,
  // so it is lent, not copied; it must outlive the call.
  const delta::DeltaResult* delta = nullptr;
  // Without a "netlist" entry the connection check could not look at
  // anything, so its suite holds one skipped case instead of a passing one.
  InputPaths inputs;
};

// The XML document with its declaration, ending in a line feed. Characters
// XML 1.0 cannot carry (control characters other than tab and line breaks)
// are written as U+FFFD.
std::string format_junit(const models::GateResult& result,
                         const config::Config& config,
                         const JUnitOptions& options = {});

}  // namespace tarven::reporters
