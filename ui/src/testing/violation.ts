// A finding for tests: a component error with every text empty, so that a
// test names only what it is about.
import type { Violation } from "../api/types";

export function violation(overrides: Partial<Violation> = {}): Violation {
  return {
    check_id: "COVERAGE_GAP",
    severity: "error",
    entity_id: "R1",
    message: "",
    recommended_action: "",
    evidence: {},
    entity_type: "component",
    issue_code: "",
    location_hint: "",
    finding_key: "",
    ...overrides,
  };
}
