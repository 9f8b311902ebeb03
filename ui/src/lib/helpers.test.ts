import { describe, expect, it } from "vitest";
import { formatElapsed, formatTimestamp, verdictTone, stateTone, humanizeId } from "./format";
import { pushRecent } from "./recent";
import { buildTrend, firstRunOfBaselines, newestFirst, unchangedReruns } from "./trend";
import { buildHash, parseHash } from "./route";
import type { RunSummary } from "../api/types";

describe("format", () => {
  it.each([
    [0, "0.0 s"],
    [430, "0.4 s"],
    [59_949, "59.9 s"],
    [60_000, "1 min 00 s"],
    [125_400, "2 min 05 s"],
    [-5, "0.0 s"],
  ])("elapsed %i ms is %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it("keeps a timestamp it cannot read as it is", () => {
    expect(formatTimestamp("not a time")).toBe("not a time");
    expect(formatTimestamp("")).toBe("—");
  });

  it("reads both stored timestamp forms", () => {
    const withFraction = formatTimestamp("2026-03-25T07:30:00.123456+00:00");
    const whole = formatTimestamp("2026-03-25T07:30:00+00:00");
    expect(withFraction).toBe(whole);
    expect(whole).toMatch(/^2026-03-2\d \d\d:30:00$/);
  });

  it.each([
    ["PASS", "pass"],
    ["warn", "warn"],
    ["CONDITIONAL", "conditional"],
    ["FAIL", "fail"],
    ["", "neutral"],
  ])("verdict %s has tone %s", (v, tone) => expect(verdictTone(v)).toBe(tone));

  it.each([
    ["approved", "pass"],
    ["PENDING", "warn"],
    ["rejected", "fail"],
    ["NOT_REQUIRED", "neutral"],
  ])("state %s has tone %s", (s, tone) => expect(stateTone(s)).toBe(tone));

  it("turns check ids into words", () => expect(humanizeId("SAFETY_NO_TEST")).toBe("Safety no test"));
});

describe("pushRecent", () => {
  it("moves a known folder to the front and trims the path", () => {
    expect(pushRecent(["/a", "/b", "/c"], " /b ")).toEqual(["/b", "/a", "/c"]);
  });
  it("keeps at most the given number", () => {
    expect(pushRecent(["/a", "/b", "/c"], "/d", 3)).toEqual(["/d", "/a", "/b"]);
  });
  it("ignores a blank path", () => {
    expect(pushRecent(["/a"], "  ")).toEqual(["/a"]);
  });
});

describe("trend", () => {
  const run = (run_id: string, timestamp: string, baseline_id: string, score: number): RunSummary => ({
    run_id,
    timestamp,
    baseline_id,
    score,
    project_id: "p",
    verdict: "PASS",
    violations_count: 0,
  });
  const runs = [
    run("r2", "2026-03-02T10:00:00+00:00", "B-20260301-001", 70),
    run("r1", "2026-03-01T10:00:00.5+00:00", "B-20260301-001", 60),
    run("r3", "2026-03-03T10:00:00+00:00", "B-20260303-001", 90),
    run("bad", "yesterday", "B-20260301-001", 10),
    run("r4", "2026-03-04T10:00:00+00:00", "", 95),
  ];

  it("draws one line over time and marks where the baseline changed", () => {
    const trend = buildTrend(runs);
    expect(trend.points.map((p) => [p.runId, p.baselineId])).toEqual([
      ["r1", "B-20260301-001"],
      ["r2", "B-20260301-001"],
      ["r3", "B-20260303-001"],
      ["r4", "(no baseline)"],
    ]);
    expect(trend.changes.map((c) => [c.runId, c.previousBaselineId, c.baselineId])).toEqual([
      ["r3", "B-20260301-001", "B-20260303-001"],
      ["r4", "B-20260303-001", "(no baseline)"],
    ]);
  });

  it("names the first run of each baseline", () => {
    expect([...firstRunOfBaselines(runs)]).toEqual([
      ["B-20260301-001", "r1"],
      ["B-20260303-001", "r3"],
    ]);
  });

  it("marks a run on the same input files as the run before it", () => {
    const hashes = (bom: string, netlist?: string) => ({ bom, fmea: "f", ...(netlist ? { netlist } : {}) });
    const withInputs = [
      { ...runs[1], input_hashes: hashes("a") },
      { ...runs[0], input_hashes: hashes("a") },
      { ...runs[2], input_hashes: hashes("a", "n") },
      { ...runs[4], input_hashes: hashes("a", "n") },
      { ...runs[3], input_hashes: undefined },
    ];
    // r3 gained a schematic, so only r2 and r4 repeat their predecessor's inputs.
    expect([...unchangedReruns(withInputs)]).toEqual(["r2", "r4"]);
    expect(unchangedReruns(runs).size).toBe(0);
  });

  it("lists runs newest first", () => {
    expect(newestFirst(runs.slice(0, 3)).map((r) => r.run_id)).toEqual(["r3", "r2", "r1"]);
  });
});

describe("route", () => {
  it("round-trips a view with parameters", () => {
    expect(parseHash(buildHash("signoff", { run: "run-20260301-100000-abc123" }))).toEqual({
      route: "signoff",
      params: { run: "run-20260301-100000-abc123" },
    });
  });
  it("falls back to the project view", () => {
    expect(parseHash("#/nowhere").route).toBe("project");
    expect(parseHash("").route).toBe("project");
  });
});
