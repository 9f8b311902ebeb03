/** The brand, the open project and whether a check is running. */
export function TopBar({
  projectRoot,
  projectName,
  checkRunning,
}: {
  projectRoot: string;
  /** The name the run in focus gives the project, else its folder's. */
  projectName: string;
  checkRunning: boolean;
}) {
  return (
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
              {projectName}
            </strong>
            <span className="topbar-path" title={projectRoot}>{projectRoot}</span>
          </>
        ) : (
          <span className="topbar-label">No project open</span>
        )}
      </div>
      {checkRunning && <span className="topbar-running" role="status">Check running…</span>}
    </header>
  );
}
