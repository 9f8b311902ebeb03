/*
 * Turns a gate check's outcome into reviewer notes: one per changed waiver, in outcome order, then
 * any sign-off sentence; empty when neither applies.
 */
#include "app/review_notes.h"

namespace tarven::app {

std::vector<std::string> review_notes(const GateCheckOutcome& outcome) {
  std::vector<std::string> notes;
  for (const ChangedEvidence& c : outcome.waived_evidence_changed)
    notes.push_back(c.waiver_id + " (" + c.check_id + " on " + c.entity_id +
                    "): " + models::WAIVED_EVIDENCE_CHANGED);
  if (outcome.signed_inputs_changed)
    notes.push_back(outcome.signed_inputs_changed->sentence());
  return notes;
}

}  // namespace tarven::app
