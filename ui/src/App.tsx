import { api as defaultApi, type Api } from "./api/client";
import type { WatchRun } from "./api/types";
import { AppContext, type Route } from "./app-context";
import { useAppController } from "./lib/useAppController";
import { TopBar } from "./components/shell/TopBar";
import { Sidebar } from "./components/shell/Sidebar";
import { Notices } from "./components/shell/Notices";
import { ProjectView } from "./views/ProjectView";
import { CheckView } from "./views/CheckView";
import { HistoryView } from "./views/HistoryView";
import { WaiversView } from "./views/WaiversView";
import { SignoffView } from "./views/SignoffView";
import { CommentsView } from "./views/CommentsView";
import { AuditView } from "./views/AuditView";
import { CompareView } from "./views/CompareView";
import { WatchProvider } from "./lib/watchContext";

export function App({ api = defaultApi }: { api?: Api }) {
  const { model, state, mainRef, openProject, closeProject, forgetRecent, dismissNotice } = useAppController(api);
  const { projectRoot, focus, location } = model;
  const route: Route = projectRoot ? location.route : "project";
  // A watched check lands in focus on the check page; elsewhere it is told.
  const onWatchedRun = (run: WatchRun) => {
    // The check page shows a failed check in its watch panel.
    if (!run.run_id) {
      if (route !== "check") state.notify("info", `A watched check failed: ${run.error}`);
      return;
    }
    // The History and the compare view list the new run too.
    state.bumpRevision();
    if (route === "check") void state.openRun(run.run_id);
    else state.notify("info", `Watched inputs changed: run ${run.run_id} is ${run.verdict}.`);
  };

  return (
    <AppContext.Provider value={state}>
      <WatchProvider api={api} projectRoot={projectRoot} onRun={onWatchedRun}>
      <a className="skip-link" href="#main" onClick={(e) => { e.preventDefault(); mainRef.current?.focus(); }}>
        Skip to content
      </a>
      <div className="shell">
        <TopBar
          projectRoot={projectRoot}
          projectName={focus?.artifact?.project?.name || model.projectName}
          checkRunning={state.checkRunning}
        />
        <Sidebar route={route} projectRoot={projectRoot} focusRunId={focus?.runId ?? null} navigate={state.navigate} />
        <main id="main" className="main" ref={mainRef} tabIndex={-1}>
          {route === "project" && (
            <ProjectView
              recent={model.recent}
              opening={model.opening}
              openError={model.openError}
              suggestion={model.openSuggestion}
              onOpen={async (p) => {
                if (await openProject(p)) state.navigate("check");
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
          {route === "compare" && <CompareView />}
        </main>
      </div>
      <Notices notices={model.notices} onDismiss={dismissNotice} />
      </WatchProvider>
    </AppContext.Provider>
  );
}
