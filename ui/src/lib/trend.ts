// Turns the run history into the trend chart's score line and the History
// table's marks.
import type { RunSummary } from "../api/types";
import { verdictLine } from "./record";

export interface TrendPoint {
  x: number;
  y: number;
  runId: string;
  verdict: string;
  baselineId: string;
}

/** A run filed under another baseline than the run before it. */
export interface BaselineChange {
  x: number;
  runId: string;
  baselineId: string;
  previousBaselineId: string;
}

export interface Trend {
  /** Every run, oldest first, as one line. */
  points: TrendPoint[];
  changes: BaselineChange[];
}

const NO_BASELINE = "(no baseline)";

/** The runs as one score line over time, with the places where the baseline
 *  changed. Runs with an unreadable timestamp are left out. */
export function buildTrend(runs: RunSummary[]): Trend {
  const points: TrendPoint[] = [];
  for (const run of runs) {
    const x = Date.parse(run.timestamp);
    if (Number.isNaN(x)) continue;
    points.push({ x, y: run.score, runId: run.run_id, verdict: verdictLine(run), baselineId: run.baseline_id || NO_BASELINE });
  }
  points.sort((a, b) => a.x - b.x);
  const changes: BaselineChange[] = [];
  for (let i = 1; i < points.length; i += 1) {
    if (points[i].baselineId !== points[i - 1].baselineId) {
      changes.push({ x: points[i].x, runId: points[i].runId, baselineId: points[i].baselineId, previousBaselineId: points[i - 1].baselineId });
    }
  }
  return { points, changes };
}

/** The runs newest first, for the table. */
export function newestFirst(runs: RunSummary[]): RunSummary[] {
  return [...runs].sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0));
}

/** For each baseline, the run filed first under it (the oldest by time). */
export function firstRunOfBaselines(runs: RunSummary[]): Map<string, string> {
  const first = new Map<string, RunSummary>();
  for (const run of runs) {
    if (!run.baseline_id) continue;
    const seen = first.get(run.baseline_id);
    if (!seen || run.timestamp < seen.timestamp) first.set(run.baseline_id, run);
  }
  return new Map([...first].map(([id, run]) => [id, run.run_id]));
}

/** Runs whose input files are byte for byte those of the run just before
 *  them; only runs whose history entry carries its input hashes are judged. */
export function unchangedReruns(runs: RunSummary[]): Set<string> {
  const ordered = [...runs].sort((a, b) => (a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0));
  const same = new Set<string>();
  for (let i = 1; i < ordered.length; i += 1) {
    const now = ordered[i].input_hashes;
    const before = ordered[i - 1].input_hashes;
    if (!now || !before || Object.keys(now).length === 0) continue;
    const keys = new Set([...Object.keys(now), ...Object.keys(before)]);
    if ([...keys].every((k) => now[k] === before[k])) same.add(ordered[i].run_id);
  }
  return same;
}
