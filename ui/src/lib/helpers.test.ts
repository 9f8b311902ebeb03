import { describe, expect, it } from "vitest";
import { formatElapsed, formatTimestamp, verdictTone, stateTone, humanizeId } from "./format";
import { pushRecent } from "./recent";
import { buildTrend, newestFirst } from "./trend";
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

  it("groups by baseline in order of first appearance and sorts by time", () => {
    const series = buildTrend(runs);
    expect(series.map((s) => [s.baselineId, s.points.map((p) => p.runId)])).toEqual([
      ["B-20260301-001", ["r1", "r2"]],
      ["B-20260303-001", ["r3"]],
      ["(no baseline)", ["r4"]],
    ]);
    expect(new Set(series.map((s) => s.color)).size).toBe(3);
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
