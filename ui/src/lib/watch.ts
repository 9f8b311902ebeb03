// What the page knows of the server's watch of the open project: the switch,
// what the server follows, and the checks it made since the switch went on.
import type { WatchRun, WatchStatusResponse } from "../api/types";

/** How often the page asks for new checks; each ask also keeps the watch alive. */
export const WATCH_POLL_MS = 1500;
/** Checks kept for the page, newest last. */
export const WATCH_KEPT = 20;

export interface WatchModel {
  on: boolean;
  /** The server follows the project right now. */
  watching: boolean;
  files: string[];
  configError: string | null;
  /** The newest check's seq the page has seen; only later ones are asked for. */
  lastSeq: number;
  runs: WatchRun[];
  error: string | null;
}

export type WatchAction =
  | { type: "switch"; on: boolean }
  | { type: "status"; status: WatchStatusResponse }
  | { type: "failed"; error: string }
  | { type: "reset" };

export const initialWatch: WatchModel = {
  on: false,
  watching: false,
  files: [],
  configError: null,
  lastSeq: 0,
  runs: [],
  error: null,
};

export function watchReducer(model: WatchModel, action: WatchAction): WatchModel {
  switch (action.type) {
    case "switch":
      return action.on ? { ...initialWatch, on: true } : { ...initialWatch };
    case "status": {
      if (!model.on) return model;
      const s = action.status;
      const fresh = s.runs.filter((r) => r.seq > model.lastSeq);
      return {
        ...model,
        watching: s.watching,
        files: s.files,
        configError: s.config_error,
        lastSeq: Math.max(model.lastSeq, s.last_seq, ...fresh.map((r) => r.seq)),
        runs: [...model.runs, ...fresh].slice(-WATCH_KEPT),
        error: null,
      };
    }
    case "failed":
      return model.on ? { ...model, error: action.error } : model;
    case "reset":
      return { ...initialWatch };
  }
}

/** "2 new, 1 resolved" or why there is nothing to compare. */
export function changeSummary(run: WatchRun): string {
  if (run.error) return "check failed";
  if (run.already_filed) return "already filed for these inputs";
  if (!run.compared) return "no earlier run to compare with";
  return `${run.new_findings.length} new, ${run.resolved_findings.length} resolved`;
}
