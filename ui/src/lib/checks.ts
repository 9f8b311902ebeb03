// The nine consistency checks, in the order in which they run and are listed.
export const CHECK_IDS = [
  "COVERAGE_GAP",
  "COMPONENT_MISMATCH",
  "ORPHAN_FMEA",
  "SEVERITY_NO_CONTROL",
  "CONNECTIVITY_GAP",
  "SAFETY_NO_TEST",
  "SOD_INCONSISTENCY",
  "MISSING_CAUSE",
  "DUPLICATE_FAILURE_MODE",
] as const;

/** Sorts check ids into run order; unknown ids go last, by name. */
export function byCheckOrder(a: string, b: string): number {
  const ia = (CHECK_IDS as readonly string[]).indexOf(a);
  const ib = (CHECK_IDS as readonly string[]).indexOf(b);
  if (ia === -1 && ib === -1) return a < b ? -1 : a > b ? 1 : 0;
  if (ia === -1) return 1;
  if (ib === -1) return -1;
  return ia - ib;
}
