import { api as defaultApi, type Api } from "./api/client";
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

export function App({ api = defaultApi }: { api?: Api }) {
  const { model, state, mainRef, openProject, closeProject, forgetRecent, dismissNotice } = useAppController(api);
  const { projectRoot, focus, location } = model;
  const route: Route = projectRoot ? location.route : "project";

  return (
    <AppContext.Provider value={state}>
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
        </main>
      </div>
      <Notices notices={model.notices} onDismiss={dismissNotice} />
    </AppContext.Provider>
  );
}
