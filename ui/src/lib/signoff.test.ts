import { describe, expect, it } from "vitest";
import type { RunSummary } from "../api/types";
import { signoffGuards, signoffPicker, type SignoffDraft } from "./signoff";

const run = (run_id: string, timestamp: string, gate_verdict: string | null): RunSummary => ({
  run_id,
  timestamp,
  project_id: "P",
  baseline_id: "B",
  score: 64,
  verdict: "FAIL",
  violations_count: 1,
  gate_verdict,
});

describe("the sign-off picker", () => {
  it("offers CONDITIONAL runs first, newest first within each group", () => {
    const entries = signoffPicker([
      run("r1", "2026-01-01T00:00:01+00:00", "CONDITIONAL"),
      run("r2", "2026-01-01T00:00:02+00:00", "FAIL"),
      run("r3", "2026-01-01T00:00:03+00:00", "CONDITIONAL"),
      run("r4", "2026-01-01T00:00:04+00:00", null),
    ]);
    expect(entries.map((e) => [e.run.run_id, e.conditional])).toEqual([
      ["r3", true],
      ["r1", true],
      ["r4", false],
      ["r2", false],
    ]);
    expect(entries[0].label).toBe("r3 · CONDITIONAL · awaiting sign-off · score 64, FAIL by score");
  });
});

describe("sign-off guards", () => {
  const draft: SignoffDraft = {
    runId: "r1",
    decision: "approved",
    reviewer: "q.lead",
    rationale: "Waivers reviewed",
    gateVerdict: "CONDITIONAL",
    waivers: [{ waiver_id: "W-2026-001", approved_by: "a.approver" }],
  };

  it("passes a complete approval of a CONDITIONAL run", () => {
    expect(signoffGuards(draft)).toEqual({ errors: [], confirmations: [] });
  });

  it.each([
    [{ decision: null }, "Choose a decision: approve, defer or reject."],
    [{ rationale: "  " }, "Give the rationale for approving: it is kept with the record."],
    [{ decision: "rejected" as const, rationale: "" }, "Give the rationale for rejecting: it is kept with the record."],
    [{ reviewer: "" }, "Name the reviewer."],
    [{ runId: "" }, "Choose the run to sign off."],
  ])("refuses %o", (patch, error) => {
    expect(signoffGuards({ ...draft, ...patch }).errors).toContain(error);
  });

  it("lets a deferral go without a rationale", () => {
    expect(signoffGuards({ ...draft, decision: "deferred", rationale: "" }).errors).toEqual([]);
  });

  it.each([
    [{ gateVerdict: "FAIL" }, "This run is FAIL, not CONDITIONAL: a sign-off does not change its verdict."],
    [{ gateVerdict: null }, "The gate's decision for this run was not recorded, so it is not known to need a sign-off."],
    [{ reviewer: " A.Approver " }, "You approved waiver W-2026-001 yourself: approving the run as well means no second person has accepted it."],
  ])("asks to confirm %o", (patch, why) => {
    expect(signoffGuards({ ...draft, ...patch }).confirmations).toEqual([why]);
  });
});
