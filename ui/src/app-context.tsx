// What every view shares: the open project, the run in focus, the reviewer's
// name and the notice area. Nothing here is cached across project switches.
import { createContext, useContext } from "react";
import type { Api } from "./api/client";
import type { CheckResponse, RunArtifact, RunRecord } from "./api/types";

export type Route = "project" | "check" | "history" | "compare" | "waivers" | "signoff" | "comments" | "audit";

export const ROUTES: { id: Route; label: string; needsProject: boolean }[] = [
  { id: "project", label: "Project", needsProject: false },
  { id: "check", label: "Check & results", needsProject: true },
  { id: "history", label: "History", needsProject: true },
  { id: "compare", label: "Compare revisions", needsProject: true },
  { id: "waivers", label: "Waivers", needsProject: true },
  { id: "signoff", label: "Sign-off", needsProject: true },
  { id: "comments", label: "Comments", needsProject: true },
  { id: "audit", label: "Audit log", needsProject: true },
];

export interface Notice {
  id: number;
  kind: "success" | "error" | "info";
  text: string;
}

/** The run the result views show: a fresh check carries its response,
 *  a run opened from the history only its stored artifact. */
export interface FocusRun {
  runId: string;
  check: CheckResponse | null;
  artifact: RunArtifact | null;
  /** What the gate decided, read back with the stored run; null when it
   *  could not be read. */
  record: RunRecord | null;
  /** Set while the stored run of a fresh check is still being read. */
  artifactLoading?: boolean;
  /** Set when a waiver was created after this run was checked. */
  waiversChanged: boolean;
}

export interface AppState {
  api: Api;
  projectRoot: string;
  focus: FocusRun | null;
  setFocus: (focus: FocusRun | null) => void;
  /** Loads a stored run into focus and shows its results. */
  openRun: (runId: string) => Promise<void>;
  reviewer: string;
  setReviewer: (name: string) => void;
  notify: (kind: Notice["kind"], text: string) => void;
  navigate: (route: Route, params?: Record<string, string>) => void;
  /** Puts the view's state into the address without moving focus or adding
   *  a history entry, so the address can be shared as it is. */
  linkTo: (route: Route, params?: Record<string, string>) => void;
  /** Bumped whenever something changed the project's governance records. */
  revision: number;
  bumpRevision: () => void;
  /** Whether a gate check is running; other actions wait for it. */
  checkRunning: boolean;
  /** When the running check started (ms since epoch), null when idle. */
  checkStartedAt: number | null;
  /** The last check's failure, shown until the next check starts. */
  checkError: string | null;
  /** Runs a gate check on the open project and puts its run in focus. */
  runCheck: (options: CheckOptions) => Promise<boolean>;
}

export interface CheckOptions {
  compare_latest: boolean;
  strict_no_waiver: boolean;
  strict_version: boolean;
  trace_detail: "summary" | "standard" | "detailed";
}

export const DEFAULT_CHECK_OPTIONS: CheckOptions = {
  compare_latest: true,
  strict_no_waiver: false,
  strict_version: false,
  trace_detail: "standard",
};

export const AppContext = createContext<AppState | null>(null);

export function useApp(): AppState {
  const state = useContext(AppContext);
  if (!state) throw new Error("useApp outside of the app");
  return state;
}

export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
