import { describe, expect, it } from "vitest";
import type { TraceStep, Violation, Waiver } from "../api/types";
import { violation } from "../testing/violation";
import { blockingReasons, keyOutputs, signoffOutcome, tracedVerdict, traceSummary, verdictLine, verdictView } from "./record";

const step = (name: string, output: Record<string, unknown>, input: Record<string, unknown> = {}, applied = true): TraceStep => ({
  step: name,
  description: `About ${name}`,
  input_state: input,
  output_state: output,
  applied,
});

const finding = (check_id: string, entity_id: string, severity = "error"): Violation =>
  violation({ check_id, entity_id, severity, message: "m", finding_key: `${check_id}-${entity_id}` });

const waiver = (waiver_id: string, check_id: string, entity: string | null, approved_by = "a.approver"): Waiver => ({
  waiver_id,
  check_id,
  entity,
  state: "active",
  approved_by,
  created_at: "2026-01-01T00:00:00+00:00",
  scope: "entity",
});

const approved = { signoff_id: "S-2026-001", decision: "approved", state: "pending", reviewer: "q.lead", timestamp: "t" };

describe("the decided verdict comes first", () => {
  it.each([
    [{ verdict: "FAIL", score: 64, gate_verdict: "CONDITIONAL", signoff: approved }, "CONDITIONAL · approved by q.lead · score 64, FAIL by score"],
    [{ verdict: "FAIL", score: 64, gate_verdict: "CONDITIONAL", signoff: null }, "CONDITIONAL · awaiting sign-off · score 64, FAIL by score"],
    [{ verdict: "PASS", score: 90, gate_verdict: "FAIL" }, "FAIL · score 90, PASS by score"],
    [{ verdict: "WARN", score: 70, gate_verdict: null }, "WARN · score 70; the gate's decision was not recorded"],
    [{ verdict: "FAIL", score: 64, gate_verdict: "CONDITIONAL", signoff: { ...approved, state: "locked" } }, "CONDITIONAL · approved and locked by q.lead · score 64, FAIL by score"],
  ])("%o", (run, line) => {
    expect(verdictLine(run)).toBe(line);
  });

  it("marks a verdict that is only the score's", () => {
    expect(verdictView({ verdict: "FAIL", score: 40 }).decided).toBe(false);
    expect(verdictView({ verdict: "FAIL", score: 40, gate_verdict: "FAIL" }).decided).toBe(true);
  });
});

describe("the decision trace", () => {
  const steps = [
    step("blocking_violations_check", { blocking_violations_count: 2, blocking_violation_ids: ["COVERAGE_GAP-R1", "COVERAGE_GAP-R2"] }),
    step("waiver_application", { waived_violations_count: 1, remaining_blocking_count: 1, matched_waiver_ids: ["W-2026-001"] }, { strict_no_waiver: false }),
    step("verdict_determination", { verdict: "PASS", reason: "r", requires_signoff: false }),
    step("policy_version_mismatch", { new_verdict: "WARN", adjustment_reason: "schemas differ" }),
    step("policy_fail_on_new_errors", { verdict_unchanged: true }, {}, false),
  ];

  it("reads the verdict as the policies left it", () => {
    expect(tracedVerdict(steps)).toBe("WARN");
    expect(tracedVerdict(steps.slice(0, 3))).toBe("PASS");
    expect(tracedVerdict([])).toBeNull();
  });

  it("renders each level as the service does", () => {
    expect(traceSummary(steps)[4]).toBe("policy_fail_on_new_errors: About policy_fail_on_new_errors");
    expect(traceSummary(steps)[0]).toBe("blocking_violations_check: About blocking_violations_check [APPLIED]");
    expect(keyOutputs(steps[0])).toEqual([["blocking_violations_count", 2]]);
    expect(keyOutputs(steps[1]).map(([k]) => k)).toEqual(["waived_violations_count", "remaining_blocking_count"]);
    expect(keyOutputs(steps[4])).toEqual([["verdict_unchanged", true]]);
  });
});

describe("blocking reasons", () => {
  const violations = [finding("COVERAGE_GAP", "R1"), finding("COVERAGE_GAP", "R2"), finding("COMPONENT_MISMATCH", "U2", "warning")];
  const base = { violations, score: 54, passThreshold: 85, warnThreshold: 60, signoff: null };
  const traced = (verdict: string, reason: string, matched: string[], ids = ["COVERAGE_GAP-R1", "COVERAGE_GAP-R2"], strict = false) => [
    step("blocking_violations_check", { blocking_violations_count: ids.length, blocking_violation_ids: ids }),
    step("waiver_application", { matched_waiver_ids: matched }, { strict_no_waiver: strict }),
    step("verdict_determination", { verdict, reason }),
  ];

  it("names each unwaived error and leaves the waived ones of a failed run out", () => {
    const reasons = blockingReasons({
      ...base,
      steps: traced("FAIL", "1 unwaived blocking violation(s)", ["W-2026-001"]),
      waivers: [waiver("W-2026-001", "COVERAGE_GAP", "R1")],
    });
    expect(reasons.map((r) => r.text)).toEqual(["COVERAGE_GAP R2 is an error with no waiver"]);
    expect(reasons[0].finding?.entity_id).toBe("R2");
  });

  it("gives a waived run its waivers with approvers and where its sign-off stands", () => {
    const input = {
      ...base,
      steps: traced("CONDITIONAL", "2 blocking violation(s) waived", ["W-2026-001", "W-2026-002"]),
      waivers: [waiver("W-2026-002", "COVERAGE_GAP", null, "b.boss"), waiver("W-2026-001", "COVERAGE_GAP", "R1")],
    };
    expect(blockingReasons(input).map((r) => r.text)).toEqual([
      "2 errors waived: awaiting sign-off",
      "COVERAGE_GAP R1 waived by W-2026-001 (approved by a.approver)",
      "COVERAGE_GAP R2 waived by W-2026-002 (approved by b.boss)",
    ]);
    expect(blockingReasons({ ...input, signoff: approved })[0].text).toBe("2 errors waived: approved by q.lead");
  });

  it("ignores waivers when the check did", () => {
    const reasons = blockingReasons({
      ...base,
      steps: traced("FAIL", "2 unwaived blocking violation(s)", [], undefined, true),
      waivers: [waiver("W-2026-001", "COVERAGE_GAP", "R1")],
    });
    expect(reasons.map((r) => r.kind)).toEqual(["unwaived", "unwaived"]);
    expect(reasons[0].text).toBe("COVERAGE_GAP R1 is an error (waivers ignored)");
  });

  it.each([
    ["Fail-on check triggered: COMPONENT_MISMATCH", "COMPONENT_MISMATCH U2 is in gate.fail_on"],
    ["Score below threshold", "score 54 below warn 60"],
    ["Score in warning range", "score 54 below pass 85"],
  ])("explains a verdict from %s", (reason, expected) => {
    const reasons = blockingReasons({ ...base, steps: traced(reason.startsWith("Score in") ? "WARN" : "FAIL", reason, [], []), waivers: [] });
    expect(reasons.map((r) => r.text)).toContain(expected);
    expect(reasons.some((r) => r.kind === "unwaived")).toBe(false);
  });

  it("says nothing for a plain pass", () => {
    expect(blockingReasons({ ...base, violations: [], steps: traced("PASS", "No violations and score acceptable", [], []), waivers: [] })).toEqual([]);
  });
});

describe("one outcome after a sign-off", () => {
  it.each([
    ["CONDITIONAL", "approved", "Approved by q.lead", "passes the gate"],
    ["CONDITIONAL", "deferred", "Deferred by q.lead", "does not pass the gate until it is approved"],
    ["CONDITIONAL", "rejected", "Rejected by q.lead", "does not pass the gate"],
    ["FAIL", "approved", "Approved by q.lead", "its verdict stays FAIL"],
    ["PASS", "approved", "Approved by q.lead", "its verdict stays PASS"],
  ])("%s run %s", (verdict, decision, title, meaning) => {
    const outcome = signoffOutcome(verdict, { ...approved, decision });
    expect(outcome.title).toBe(title);
    expect(outcome.meaning).toContain(meaning);
    expect(`${outcome.title} ${outcome.meaning}`).not.toMatch(/pending/);
  });
});
