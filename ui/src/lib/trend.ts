// Turns the run history into one score series per baseline for the trend chart.
import type { RunSummary } from "../api/types";
import { verdictLine } from "./record";

export interface TrendPoint {
  x: number;
  y: number;
  runId: string;
  verdict: string;
}

export interface TrendSeries {
  baselineId: string;
  color: string;
  points: TrendPoint[];
}

// Distinguishable at a glance and on a projector; the first is the app's accent.
export const SERIES_COLORS = ["#2f6fde", "#c2410c", "#15803d", "#7c3aed", "#b91c1c", "#0e7490", "#a16207", "#be185d"];

/** Runs grouped by baseline in order of first appearance, each series sorted
 *  by time. Runs with an unreadable timestamp are left out. */
export function buildTrend(runs: RunSummary[]): TrendSeries[] {
  const byBaseline = new Map<string, TrendPoint[]>();
  for (const run of runs) {
    const x = Date.parse(run.timestamp);
    if (Number.isNaN(x)) continue;
    const key = run.baseline_id || "(no baseline)";
    if (!byBaseline.has(key)) byBaseline.set(key, []);
    byBaseline.get(key)!.push({ x, y: run.score, runId: run.run_id, verdict: verdictLine(run) });
  }
  return [...byBaseline].map(([baselineId, points], i) => ({
    baselineId,
    color: SERIES_COLORS[i % SERIES_COLORS.length],
    points: points.sort((a, b) => a.x - b.x),
  }));
}

/** The runs newest first, for the table. */
export function newestFirst(runs: RunSummary[]): RunSummary[] {
  return [...runs].sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0));
}
