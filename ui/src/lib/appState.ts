// The state the whole app shares, changed only through appReducer, so that
// every transition (a project opened, a check answered, its stored run read)
// is one named step that can be tested without a browser.
import type { CheckResponse, RunArtifact, RunRecord } from "../api/types";
import type { FocusRun, Notice, Route } from "../app-context";

export interface AppLocation {
  route: Route;
  params: Record<string, string>;
}

export interface AppModel {
  location: AppLocation;
  projectRoot: string;
  projectName: string;
  recent: string[];
  focus: FocusRun | null;
  reviewer: string;
  notices: Notice[];
  revision: number;
  /** When the running check started (ms since epoch), null when idle. */
  checkStartedAt: number | null;
  checkError: string | null;
  opening: boolean;
  openError: string | null;
  /** The project a wrongly picked folder belongs to, offered instead. */
  openSuggestion: string | null;
}

type StoredRun = { runId: string; artifact: RunArtifact; record: RunRecord | null };

export type AppAction =
  | { type: "location"; location: AppLocation }
  | { type: "open-started" }
  | { type: "open-refused"; error: string; suggestion?: string | null }
  | { type: "open-finished" }
  | { type: "project-opened"; root: string; recent: string[] }
  | { type: "project-closed" }
  | { type: "recent"; recent: string[] }
  | { type: "reviewer"; name: string }
  | { type: "focus"; focus: FocusRun | null }
  /** The latest run of a project just opened, unless something else took focus meanwhile. */
  | ({ type: "first-run-read"; check: CheckResponse | null } & StoredRun)
  /** A run opened on purpose; a fresh check of the same run keeps its answer. */
  | ({ type: "run-opened"; check: CheckResponse | null } & StoredRun)
  | { type: "check-started"; at: number }
  | { type: "check-answered"; check: CheckResponse }
  | { type: "check-failed"; error: string }
  | { type: "check-ended" }
  | ({ type: "check-run-read" } & StoredRun)
  | { type: "check-run-unread"; runId: string }
  | { type: "notice"; notice: Notice }
  | { type: "notice-dismissed"; id: number }
  | { type: "revision-bumped" };

/** Notices on screen at once; an older one makes room for a new one. */
const SHOWN_NOTICES = 3;

export function initialModel(init: { location: AppLocation; recent: string[]; reviewer: string }): AppModel {
  return {
    ...init,
    projectRoot: "",
    projectName: "",
    focus: null,
    notices: [],
    revision: 0,
    checkStartedAt: null,
    checkError: null,
    opening: false,
    openError: null,
    openSuggestion: null,
  };
}

/** The folder's last path segment, which names the project until its run says otherwise. */
export function folderName(root: string): string {
  return root.split(/[\\/]/).filter(Boolean).pop() ?? root;
}

function freshFocus(runId: string, check: CheckResponse | null, artifact: RunArtifact, record: RunRecord | null): FocusRun {
  return { runId, check, artifact, record, waiversChanged: false };
}

// Applies to the run in focus only: an answer for a run that has left focus is dropped.
function updateFocus(model: AppModel, runId: string, patch: Partial<FocusRun>): AppModel {
  const f = model.focus;
  return f && f.runId === runId ? { ...model, focus: { ...f, ...patch } } : model;
}

export function appReducer(model: AppModel, action: AppAction): AppModel {
  switch (action.type) {
    case "location":
      return { ...model, location: action.location };
    case "open-started":
      return { ...model, opening: true, openError: null, openSuggestion: null };
    case "open-refused":
      return { ...model, openError: action.error, openSuggestion: action.suggestion ?? null };
    case "open-finished":
      return { ...model, opening: false };
    case "project-opened":
      return {
        ...model,
        projectRoot: action.root,
        projectName: folderName(action.root),
        checkError: null,
        focus: null,
        revision: model.revision + 1,
        recent: action.recent,
      };
    case "project-closed":
      return { ...model, projectRoot: "", projectName: "", focus: null };
    case "recent":
      return { ...model, recent: action.recent };
    case "reviewer":
      return { ...model, reviewer: action.name };
    case "focus":
      return { ...model, focus: action.focus };
    case "first-run-read":
      return model.focus
        ? model
        : { ...model, focus: freshFocus(action.runId, action.check, action.artifact, action.record) };
    case "run-opened": {
      const f = model.focus;
      const focus =
        f && f.runId === action.runId && f.check
          ? { ...f, artifact: action.artifact, record: action.record }
          : freshFocus(action.runId, action.check, action.artifact, action.record);
      // What the reviewer looks at now is this run, not the failure of the last check.
      return { ...model, checkError: null, focus };
    }
    case "check-started":
      return { ...model, checkStartedAt: action.at, checkError: null };
    case "check-answered":
      return {
        ...model,
        focus: {
          runId: action.check.run_id,
          check: action.check,
          artifact: null,
          record: null,
          artifactLoading: true,
          waiversChanged: false,
        },
        revision: model.revision + 1,
      };
    case "check-failed":
      return { ...model, checkError: action.error };
    case "check-ended":
      return { ...model, checkStartedAt: null };
    case "check-run-read":
      return updateFocus(model, action.runId, { artifact: action.artifact, record: action.record, artifactLoading: false });
    case "check-run-unread":
      return updateFocus(model, action.runId, { artifactLoading: false });
    case "notice":
      return { ...model, notices: [...model.notices.slice(-(SHOWN_NOTICES - 1)), action.notice] };
    case "notice-dismissed":
      return { ...model, notices: model.notices.filter((n) => n.id !== action.id) };
    case "revision-bumped":
      return { ...model, revision: model.revision + 1 };
  }
}
