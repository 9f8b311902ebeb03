#pragma once

// What reviewers must look at again before relying on a check's record, in
// words for the reports: applied waivers whose evidence changed since they
// were approved, and an earlier sign-off of the baseline given on other
// inputs. Derived from the outcome only.

#include <string>
#include <vector>

#include "app/gate_check.h"

namespace tarven::app {

std::vector<std::string> review_notes(const GateCheckOutcome& outcome);

}  // namespace tarven::app
