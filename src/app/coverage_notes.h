#pragma once

// What a gate check could not look at, in words for the reports: checks
// switched off by weight 0, a schematic that was not configured, not found,
// one in a form no reader takes, or one in which no reader found a pin (so
// connections were not checked), what the reader could not follow in it,
// nets too large to pair (each with its part count), BOM rows whose
// quantity disagrees with their designators, FMEA ratings that were missing
// or not numbers, and active waivers that matched no finding. Derived from
// the outcome only; nothing is stored.

#include <string>
#include <vector>

#include "app/gate_check.h"

namespace tarven::app {

std::vector<std::string> not_checked_items(const GateCheckOutcome& outcome);

}  // namespace tarven::app
