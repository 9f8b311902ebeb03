import { describe, expect, it } from "vitest";
import type { WatchRun, WatchStatusResponse } from "../api/types";
import { changeSummary, initialWatch, watchReducer, WATCH_KEPT } from "./watch";

const run = (seq: number, extra: Partial<WatchRun> = {}): WatchRun => ({
  seq,
  timestamp: "2026-12-21T10:00:00+00:00",
  changed: ["bom.csv"],
  run_id: `run-${seq}`,
  verdict: "FAIL",
  score_verdict: "FAIL",
  score: 40,
  violations_count: 3,
  compared: true,
  new_findings: [],
  resolved_findings: [],
  error: null,
  already_filed: false,
  ...extra,
});

const status = (runs: WatchRun[], last_seq = runs.at(-1)?.seq ?? 0): WatchStatusResponse => ({
  project_root: "/p",
  watching: true,
  files: [".tarven.yml", "bom.csv"],
  config_error: null,
  last_seq,
  runs,
});

describe("the watch as the page keeps it", () => {
  it("takes each check once, in order, and only while the switch is on", () => {
    let m = watchReducer(initialWatch, { type: "status", status: status([run(1)]) });
    expect(m.runs).toEqual([]);
    m = watchReducer(m, { type: "switch", on: true });
    // A watch started after earlier checks: only later ones count.
    m = watchReducer(m, { type: "status", status: status([], 4) });
    expect(m.lastSeq).toBe(4);
    m = watchReducer(m, { type: "status", status: status([run(4), run(5)]) });
    m = watchReducer(m, { type: "status", status: status([run(5), run(6)]) });
    expect(m.runs.map((r) => r.seq)).toEqual([5, 6]);
    expect(m.files).toEqual([".tarven.yml", "bom.csv"]);
    m = watchReducer(m, { type: "switch", on: false });
    expect(m).toEqual(initialWatch);
  });

  it("keeps the newest checks only and clears an error with the next answer", () => {
    let m = watchReducer(initialWatch, { type: "switch", on: true });
    const many = Array.from({ length: WATCH_KEPT + 5 }, (_, i) => run(i + 1));
    m = watchReducer(m, { type: "status", status: status(many) });
    expect(m.runs).toHaveLength(WATCH_KEPT);
    expect(m.runs.at(-1)?.seq).toBe(WATCH_KEPT + 5);
    m = watchReducer(m, { type: "failed", error: "Cannot reach the Tarven service" });
    expect(m.error).toBe("Cannot reach the Tarven service");
    m = watchReducer(m, { type: "status", status: status([]) });
    expect(m.error).toBeNull();
  });

  it("says what changed", () => {
    const finding = { finding_key: "k", check_id: "COVERAGE_GAP", severity: "error", entity_id: "R9", message: "m" };
    expect(changeSummary(run(1, { new_findings: [finding] }))).toBe("1 new, 0 resolved");
    expect(changeSummary(run(1, { compared: false }))).toBe("no earlier run to compare with");
    expect(changeSummary(run(1, { already_filed: true }))).toBe("already filed for these inputs");
    expect(changeSummary(run(1, { error: "Input parsing failed: x", run_id: null }))).toBe("check failed");
  });
});
