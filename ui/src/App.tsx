import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api as defaultApi, type Api } from "./api/client";
import {
  AppContext,
  ROUTES,
  errorMessage,
  type AppState,
  type CheckOptions,
  type FocusRun,
  type Notice,
  type Route,
} from "./app-context";
import { buildHash, parseHash } from "./lib/route";
import {
  loadLastCheck,
  loadRecent,
  loadReviewerName,
  pushRecent,
  saveLastCheck,
  saveRecent,
  saveReviewerName,
} from "./lib/recent";
import type { CheckResponse } from "./api/types";
import { ProjectView } from "./views/ProjectView";
import { CheckView } from "./views/CheckView";
import { HistoryView } from "./views/HistoryView";
import { WaiversView } from "./views/WaiversView";
import { SignoffView } from "./views/SignoffView";
import { CommentsView } from "./views/CommentsView";
import { AuditView } from "./views/AuditView";

const PROJECT_KEY = "tarven.openProject";

function storedProject(): string {
  try {
    return window.localStorage.getItem(PROJECT_KEY) ?? "";
  } catch {
    return "";
  }
}

export function App({ api = defaultApi }: { api?: Api }) {
  const [location, setLocation] = useState(() => parseHash(window.location.hash));
  const [projectRoot, setProjectRoot] = useState("");
  const [projectName, setProjectName] = useState("");
  const [recent, setRecent] = useState<string[]>(() => loadRecent());
  const [focus, setFocus] = useState<FocusRun | null>(null);
  const [reviewer, setReviewerState] = useState(() => loadReviewerName());
  const [notices, setNotices] = useState<Notice[]>([]);
  const [revision, setRevision] = useState(0);
  const [checkStartedAt, setCheckStartedAt] = useState<number | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  // The project a wrongly picked folder belongs to, offered instead.
  const [openSuggestion, setOpenSuggestion] = useState<string | null>(null);
  const noticeSeq = useRef(0);
  // The folder open right now, for answers that arrive after a switch.
  const openRoot = useRef("");
  const mainRef = useRef<HTMLElement>(null);

  useEffect(() => {
    const onHash = () => setLocation(parseHash(window.location.hash));
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);

  const notify = useCallback((kind: Notice["kind"], text: string) => {
    noticeSeq.current += 1;
    const notice = { id: noticeSeq.current, kind, text };
    setNotices((list) => [...list.slice(-2), notice]);
    // Errors stay until dismissed: a reviewer must not miss one.
    if (kind !== "error") {
      setTimeout(() => setNotices((list) => list.filter((n) => n.id !== notice.id)), 6000);
    }
  }, []);

  // Every address names the open project, so that a copied link reopens it.
  const withProject = (params: Record<string, string>) =>
    openRoot.current ? { project: openRoot.current, ...params } : params;

  const linkTo = useCallback((route: Route, params: Record<string, string> = {}) => {
    const hash = buildHash(route, withProject(params));
    if (window.location.hash === hash) return;
    window.history.replaceState(null, "", hash);
    setLocation(parseHash(hash));
  }, []);

  const navigate = useCallback((route: Route, params: Record<string, string> = {}) => {
    const hash = buildHash(route, withProject(params));
    if (window.location.hash !== hash) window.location.hash = hash;
    else setLocation(parseHash(hash));
    // Move focus to the new view so keyboard and screen-reader users land there.
    requestAnimationFrame(() => mainRef.current?.focus());
  }, []);

  const setReviewer = useCallback((name: string) => {
    setReviewerState(name);
    saveReviewerName(name);
  }, []);

  const openProject = useCallback(
    async (path: string, runId?: string): Promise<boolean> => {
      const root = path.trim();
      if (!root) {
        setOpenError("Enter the path of a project folder.");
        return false;
      }
      setOpening(true);
      setOpenError(null);
      setOpenSuggestion(null);
      try {
        // Asked before anything else, so that a folder that is no project is
        // told so and never gets a state folder from a check.
        const probe = await api.project(root);
        if (!probe.is_project) {
          setOpenError(probe.message ?? `${root} is not a project folder.`);
          setOpenSuggestion(probe.suggested_root);
          return false;
        }
        // The history route checks that the folder exists and reads nothing else.
        const runs = await api.history(root);
        openRoot.current = root;
        setProjectRoot(root);
        setCheckError(null);
        setProjectName(root.split(/[\\/]/).filter(Boolean).pop() ?? root);
        setFocus(null);
        setRevision((r) => r + 1);
        setRecent((list) => {
          const next = pushRecent(list, root);
          saveRecent(next);
          return next;
        });
        try {
          window.localStorage.setItem(PROJECT_KEY, root);
        } catch {
          // Without storage the project is simply not reopened next time.
        }
        // A link names its run; otherwise the latest run is shown.
        const linked = runId ? runs.find((r) => r.run_id === runId) : undefined;
        if (runId && !linked) notify("error", `The linked run ${runId} is not in the history of ${root}.`);
        const shown = linked ?? (runs.length > 0 ? runs[runs.length - 1] : undefined);
        if (shown) {
          try {
            const { artifact, record } = await api.getRunRecord(root, shown.run_id);
            if (openRoot.current !== root) return true;
            const check = loadLastCheck<CheckResponse>(root, shown.run_id);
            setFocus((current) => current ?? { runId: shown.run_id, check, artifact, record, waiversChanged: false });
          } catch (e) {
            notify("error", `Could not load the run ${shown.run_id}: ${errorMessage(e)}`);
          }
        }
        return true;
      } catch (e) {
        setOpenError(errorMessage(e));
        return false;
      } finally {
        setOpening(false);
      }
    },
    [api, notify],
  );

  const closeProject = useCallback(() => {
    openRoot.current = "";
    setProjectRoot("");
    setProjectName("");
    setFocus(null);
    try {
      window.localStorage.removeItem(PROJECT_KEY);
    } catch {
      // Nothing to forget when storage is off.
    }
    navigate("project");
  }, [navigate]);

  const forgetRecent = useCallback((path: string) => {
    setRecent((list) => {
      const next = list.filter((p) => p !== path);
      saveRecent(next);
      return next;
    });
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
      const { artifact, record } = await api.getRunRecord(projectRoot, runId);
      // A run opened on purpose is what the reviewer looks at now, not the
      // failure of the last check.
      setCheckError(null);
      setFocus((current) =>
        current && current.runId === runId && current.check
          ? { ...current, artifact, record }
          : { runId, check: loadLastCheck<CheckResponse>(projectRoot, runId), artifact, record, waiversChanged: false },
      );
    },
    [api, projectRoot],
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
  const focusRunId = useRef<string | null>(null);
  focusRunId.current = focus?.runId ?? null;
  useEffect(() => {
    const { project, run } = location.params;
    if (opening) return;
    if (project && project !== openRoot.current) {
      void openProject(project, run);
    } else if (run && projectRoot && run !== focusRunId.current) {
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
      if (!projectRoot || checkStartedAt !== null) return false;
      const root = projectRoot;
      setCheckStartedAt(Date.now());
      setCheckError(null);
      try {
        const check = await api.check({ project_root: root, ...options });
        if (openRoot.current !== root) {
          notify("info", `The check of ${root} finished as run ${check.run_id} after another project was opened.`);
          return true;
        }
        saveLastCheck(root, check);
        // The verdict is shown at once; the findings follow when the stored
        // run (megabytes for a large project) has been read.
        setFocus({ runId: check.run_id, check, artifact: null, record: null, artifactLoading: true, waiversChanged: false });
        setRevision((r) => r + 1);
        void api.getRunRecord(root, check.run_id).then(
          ({ artifact, record }) =>
            setFocus((f) => (f && f.runId === check.run_id ? { ...f, artifact, record, artifactLoading: false } : f)),
          (e) => {
            notify("error", `The check ran, but its stored run could not be read: ${errorMessage(e)}`);
            setFocus((f) => (f && f.runId === check.run_id ? { ...f, artifactLoading: false } : f));
          },
        );
        notify("success", `Check finished: ${check.gate_verdict?.verdict ?? check.verdict}, score ${check.score}.`);
        return true;
      } catch (e) {
        setCheckError(errorMessage(e));
        return false;
      } finally {
        setCheckStartedAt(null);
      }
    },
    [api, projectRoot, checkStartedAt, notify],
  );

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
      bumpRevision: () => setRevision((r) => r + 1),
      checkRunning: checkStartedAt !== null,
      checkStartedAt,
      checkError,
      runCheck,
    }),
    [api, projectRoot, focus, openRun, reviewer, setReviewer, notify, navigate, linkTo, revision, checkStartedAt, checkError, runCheck],
  );

  const route: Route = projectRoot ? location.route : "project";

  return (
    <AppContext.Provider value={state}>
      <a className="skip-link" href="#main" onClick={(e) => { e.preventDefault(); mainRef.current?.focus(); }}>
        Skip to content
      </a>
      <div className="shell">
        <header className="topbar">
          <div className="brand">
            <span className="brand-mark" aria-hidden="true">T</span>
            <span className="brand-name">Tarven</span>
            <span className="brand-sub">Quality Gate</span>
          </div>
          <div className="topbar-project" aria-live="polite">
            {projectRoot ? (
              <>
                <span className="topbar-label">Project</span>
                <strong className="topbar-name" title={projectRoot}>
                  {focus?.artifact?.project?.name || projectName}
                </strong>
                <span className="topbar-path" title={projectRoot}>{projectRoot}</span>
              </>
            ) : (
              <span className="topbar-label">No project open</span>
            )}
          </div>
          {checkStartedAt !== null && <span className="topbar-running" role="status">Check running…</span>}
        </header>
        <nav className="sidebar" aria-label="Views">
          <ul>
            {ROUTES.map((r) => {
              const disabled = r.needsProject && !projectRoot;
              return (
                <li key={r.id}>
                  <a
                    href={disabled ? undefined : buildHash(r.id, projectRoot ? { project: projectRoot } : {})}
                    aria-current={route === r.id ? "page" : undefined}
                    aria-disabled={disabled || undefined}
                    className={`nav-link${route === r.id ? " active" : ""}${disabled ? " disabled" : ""}`}
                    onClick={(e) => {
                      e.preventDefault();
                      if (!disabled) navigate(r.id);
                    }}
                    tabIndex={disabled ? -1 : 0}
                  >
                    {r.label}
                  </a>
                </li>
              );
            })}
          </ul>
          {focus && projectRoot && (
            <div className="sidebar-focus">
              <span className="topbar-label">Run in focus</span>
              <a
                href={buildHash("check", { project: projectRoot, run: focus.runId })}
                onClick={(e) => {
                  e.preventDefault();
                  navigate("check");
                }}
                className="mono small"
              >
                {focus.runId}
              </a>
            </div>
          )}
        </nav>
        <main id="main" className="main" ref={mainRef} tabIndex={-1}>
          {route === "project" && (
            <ProjectView
              recent={recent}
              opening={opening}
              openError={openError}
              suggestion={openSuggestion}
              onOpen={async (p) => {
                if (await openProject(p)) navigate("check");
              }}
              onClose={closeProject}
              onForget={forgetRecent}
            />
          )}
          {route === "check" && <CheckView params={location.params} />}
          {route === "history" && <HistoryView />}
          {route === "waivers" && <WaiversView />}
          {route === "signoff" && <SignoffView params={location.params} />}
          {route === "comments" && <CommentsView params={location.params} />}
          {route === "audit" && <AuditView />}
        </main>
      </div>
      <div className="notices" aria-live="polite">
        {notices.map((n) => (
          <div key={n.id} className={`notice notice-${n.kind}`} role={n.kind === "error" ? "alert" : "status"}>
            <span>{n.text}</span>
            <button
              type="button"
              className="icon-button"
              aria-label="Dismiss message"
              onClick={() => setNotices((list) => list.filter((x) => x.id !== n.id))}
            >
              ×
            </button>
          </div>
        ))}
      </div>
    </AppContext.Provider>
  );
}
