// Everything the app does that reaches outside the page (the service, the
// address bar, local storage), around the one reducer that holds the state.
import { useCallback, useEffect, useMemo, useReducer, useRef, type RefObject } from "react";
import type { Api } from "../api/client";
import type { CheckResponse } from "../api/types";
import { errorMessage, type AppState, type CheckOptions, type FocusRun, type Notice, type Route } from "../app-context";
import { appReducer, initialModel, type AppModel } from "./appState";
import { buildHash, parseHash } from "./route";
import {
  loadLastCheck,
  loadRecent,
  loadReviewerName,
  pushRecent,
  saveLastCheck,
  saveRecent,
  saveReviewerName,
} from "./recent";

const PROJECT_KEY = "tarven.openProject";
/** How long a notice other than an error stays on screen. */
const NOTICE_MS = 6000;

function storedProject(): string {
  try {
    return window.localStorage.getItem(PROJECT_KEY) ?? "";
  } catch {
    return "";
  }
}

function rememberProject(root: string | null): void {
  try {
    if (root) window.localStorage.setItem(PROJECT_KEY, root);
    else window.localStorage.removeItem(PROJECT_KEY);
  } catch {
    // Without storage the project is simply not reopened next time.
  }
}

export interface AppController {
  model: AppModel;
  /** What the views read through the app context. */
  state: AppState;
  mainRef: RefObject<HTMLElement | null>;
  openProject: (path: string, runId?: string) => Promise<boolean>;
  closeProject: () => void;
  forgetRecent: (path: string) => void;
  dismissNotice: (id: number) => void;
}

export function useAppController(api: Api): AppController {
  const [model, dispatch] = useReducer(appReducer, undefined, () =>
    initialModel({ location: parseHash(window.location.hash), recent: loadRecent(), reviewer: loadReviewerName() }),
  );
  // The state as of the last render, for callbacks that outlive it.
  const latest = useRef(model);
  latest.current = model;
  const noticeSeq = useRef(0);
  // The folder open right now, for answers that arrive after a switch.
  const openRoot = useRef("");
  const mainRef = useRef<HTMLElement>(null);

  useEffect(() => {
    const onHash = () => dispatch({ type: "location", location: parseHash(window.location.hash) });
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);

  const notify = useCallback((kind: Notice["kind"], text: string) => {
    noticeSeq.current += 1;
    const notice = { id: noticeSeq.current, kind, text };
    dispatch({ type: "notice", notice });
    // Errors stay until dismissed: a reviewer must not miss one.
    if (kind !== "error") setTimeout(() => dispatch({ type: "notice-dismissed", id: notice.id }), NOTICE_MS);
  }, []);

  const dismissNotice = useCallback((id: number) => dispatch({ type: "notice-dismissed", id }), []);

  // Every address names the open project, so that a copied link reopens it.
  const hashFor = (route: Route, params: Record<string, string>) =>
    buildHash(route, openRoot.current ? { project: openRoot.current, ...params } : params);

  const linkTo = useCallback((route: Route, params: Record<string, string> = {}) => {
    const hash = hashFor(route, params);
    if (window.location.hash === hash) return;
    window.history.replaceState(null, "", hash);
    dispatch({ type: "location", location: parseHash(hash) });
  }, []);

  const navigate = useCallback((route: Route, params: Record<string, string> = {}) => {
    const hash = hashFor(route, params);
    if (window.location.hash !== hash) window.location.hash = hash;
    else dispatch({ type: "location", location: parseHash(hash) });
    // Move focus to the new view so keyboard and screen-reader users land there.
    requestAnimationFrame(() => mainRef.current?.focus());
  }, []);

  const setReviewer = useCallback((name: string) => {
    dispatch({ type: "reviewer", name });
    saveReviewerName(name);
  }, []);

  const openProject = useCallback(
    async (path: string, runId?: string): Promise<boolean> => {
      const root = path.trim();
      if (!root) {
        dispatch({ type: "open-refused", error: "Enter the path of a project folder." });
        return false;
      }
      dispatch({ type: "open-started" });
      try {
        // Asked before anything else, so that a folder that is no project is
        // told so and never gets a state folder from a check.
        const probe = await api.project(root);
        if (!probe.is_project) {
          dispatch({
            type: "open-refused",
            error: probe.message ?? `${root} is not a project folder.`,
            suggestion: probe.suggested_root,
          });
          return false;
        }
        // The history route checks that the folder exists and reads nothing else.
        const runs = await api.history(root);
        openRoot.current = root;
        const recent = pushRecent(latest.current.recent, root);
        saveRecent(recent);
        dispatch({ type: "project-opened", root, recent });
        rememberProject(root);
        // A link names its run; otherwise the latest run is shown.
        const linked = runId ? runs.find((r) => r.run_id === runId) : undefined;
        if (runId && !linked) notify("error", `The linked run ${runId} is not in the history of ${root}.`);
        const shown = linked ?? (runs.length > 0 ? runs[runs.length - 1] : undefined);
        if (shown) {
          try {
            const { artifact, record } = await api.getRunRecord(root, shown.run_id);
            if (openRoot.current !== root) return true;
            const check = loadLastCheck<CheckResponse>(root, shown.run_id);
            dispatch({ type: "first-run-read", runId: shown.run_id, check, artifact, record });
          } catch (e) {
            notify("error", `Could not load the run ${shown.run_id}: ${errorMessage(e)}`);
          }
        }
        return true;
      } catch (e) {
        dispatch({ type: "open-refused", error: errorMessage(e) });
        return false;
      } finally {
        dispatch({ type: "open-finished" });
      }
    },
    [api, notify],
  );

  const closeProject = useCallback(() => {
    openRoot.current = "";
    dispatch({ type: "project-closed" });
    rememberProject(null);
    navigate("project");
  }, [navigate]);

  const forgetRecent = useCallback((path: string) => {
    const recent = latest.current.recent.filter((p) => p !== path);
    saveRecent(recent);
    dispatch({ type: "recent", recent });
  }, []);

  // Open the project a link names, or reopen the one of the last session,
  // quietly: a folder that has gone away just leaves the project page with its error.
  useEffect(() => {
    // A linked project is opened by the address handling below.
    if (parseHash(window.location.hash).params.project) return;
    const last = storedProject();
    if (last) void openProject(last);
  }, [openProject]);

  const loadRun = useCallback(
    async (runId: string) => {
      const root = latest.current.projectRoot;
      const { artifact, record } = await api.getRunRecord(root, runId);
      dispatch({ type: "run-opened", runId, check: loadLastCheck<CheckResponse>(root, runId), artifact, record });
    },
    [api],
  );

  const openRun = useCallback(
    async (runId: string) => {
      await loadRun(runId);
      navigate("check", { run: runId });
    },
    [loadRun, navigate],
  );

  // A link pasted into the address bar, or the back button, may name another
  // project or run than the one open.
  const { location, focus, projectRoot } = model;
  useEffect(() => {
    const { project, run } = location.params;
    const now = latest.current;
    if (now.opening) return;
    if (project && project !== openRoot.current) {
      void openProject(project, run);
    } else if (run && now.projectRoot && run !== (now.focus?.runId ?? null)) {
      loadRun(run).catch((e) => notify("error", `Could not open run ${run}: ${errorMessage(e)}`));
    }
    // Only a changed address triggers this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location]);

  // The address follows the run in focus, so it can always be shared.
  useEffect(() => {
    if (location.route !== "check" || !focus || location.params.run === focus.runId) return;
    linkTo("check", { run: focus.runId });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus?.runId]);

  // Lives here rather than in the check view so that a check keeps going, and
  // lands in focus, while the reviewer looks at another view.
  const runCheck = useCallback(
    async (options: CheckOptions): Promise<boolean> => {
      const root = latest.current.projectRoot;
      if (!root || latest.current.checkStartedAt !== null) return false;
      dispatch({ type: "check-started", at: Date.now() });
      try {
        const check = await api.check({ project_root: root, ...options });
        if (openRoot.current !== root) {
          notify("info", `The check of ${root} finished as run ${check.run_id} after another project was opened.`);
          return true;
        }
        saveLastCheck(root, check);
        // The verdict is shown at once; the findings follow when the stored
        // run (megabytes for a large project) has been read.
        dispatch({ type: "check-answered", check });
        void api.getRunRecord(root, check.run_id).then(
          ({ artifact, record }) => dispatch({ type: "check-run-read", runId: check.run_id, artifact, record }),
          (e) => {
            notify("error", `The check ran, but its stored run could not be read: ${errorMessage(e)}`);
            dispatch({ type: "check-run-unread", runId: check.run_id });
          },
        );
        notify("success", `Check finished: ${check.gate_verdict?.verdict ?? check.verdict}, score ${check.score}.`);
        return true;
      } catch (e) {
        dispatch({ type: "check-failed", error: errorMessage(e) });
        return false;
      } finally {
        dispatch({ type: "check-ended" });
      }
    },
    [api, notify],
  );

  const setFocus = useCallback((next: FocusRun | null) => dispatch({ type: "focus", focus: next }), []);
  const bumpRevision = useCallback(() => dispatch({ type: "revision-bumped" }), []);

  const { reviewer, revision, checkStartedAt, checkError } = model;
  const state: AppState = useMemo(
    () => ({
      api,
      projectRoot,
      focus,
      setFocus,
      openRun,
      reviewer,
      setReviewer,
      notify,
      navigate,
      linkTo,
      revision,
      bumpRevision,
      checkRunning: checkStartedAt !== null,
      checkStartedAt,
      checkError,
      runCheck,
    }),
    [api, projectRoot, focus, setFocus, openRun, reviewer, setReviewer, notify, navigate, linkTo, revision, bumpRevision, checkStartedAt, checkError, runCheck],
  );

  return { model, state, mainRef, openProject, closeProject, forgetRecent, dismissNotice };
}
