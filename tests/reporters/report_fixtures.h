/*
 * Builds report data in memory, with no file read and no score computed. The two functions are
 * independent, and each call returns a fresh object that a test may change. They are inline so
 * that several test sources can include the header.
 */
#pragma once

// Test helpers: one scored result with every section of the reports, and a
// configuration naming its three inputs.

#include "config/loader.h"
#include "models/canonical.h"

namespace tarven::reporters::testing {

inline config::Config board_config() {
  config::Config config;
  config.project.name = "Motor Driver Rev B";
  config.inputs = {.netlist = "board.kicad_sch",
                   .bom = "bom.csv",
                   .fmea = "dfmea.xlsx"};
  return config;
}

// Two errors (one with evidence and an action, one bare) and one warning
// with an action and evidence, scored 71 / WARN.
inline models::GateResult mixed_result() {
  using models::Severity;
  models::GateResult r;
  r.verdict = models::GateVerdict::WARN;
  // Agrees with the breakdown below: 15 + 10 + 4 is 29, and 100 - 29 is 71. These are plain
  // literals, so change them together.
  r.score = 71;
  // The first evidence mixes a string, a zero, a boolean and a list, so a report has to cope with
  // each kind.
  r.violations = {
      models::make_violation({.check_id = "COVERAGE_GAP",
                              .severity = Severity::ERROR,
                              .entity_id = "U1",
                              .message = "Component U1 has no FMEA row",
                              .recommended_action = "Add an FMEA row for U1",
                              .evidence = {{"reference", "U1"},
                                           {"rows", 0},
                                           {"safety", true},
                                           {"refs", {"U1", "U2"}}}}),
      models::make_violation({.check_id = "ORPHAN_FMEA",
                              .severity = Severity::ERROR,
                              .entity_id = "FM-7",
                              .message = "FMEA row links R99"}),
      models::make_violation(
          {.check_id = "SOD_INCONSISTENCY",
           .severity = Severity::WARNING,
           .entity_id = "FM-3",
           .message = "AP reads L, expected H",
           .recommended_action = "Recompute the action priority",
           .evidence = {{"ap", "L"}}}),
  };
  // Each deduction is count times weight, as in 2 * 5 = 10 for ORPHAN_FMEA.
  r.score_breakdown = {
      {.check_id = "COVERAGE_GAP", .count = 1, .weight = 15, .deducted = 15},
      {.check_id = "ORPHAN_FMEA", .count = 2, .weight = 5, .deducted = 10},
      {.check_id = "SOD_INCONSISTENCY", .count = 1, .weight = 4, .deducted = 4}};
  r.sub_scores = {
      {.category = "completeness", .score = 85, .violation_count = 1},
      {.category = "consistency", .score = 55, .violation_count = 2},
      {.category = "safety", .score = 100, .violation_count = 0}};
  // Set by hand to match the severities above; a new violation needs its count raised here too.
  r.summary = {.errors = 2, .warnings = 1, .score_model_version = "1.0"};
  return r;
}

}  // namespace tarven::reporters::testing
