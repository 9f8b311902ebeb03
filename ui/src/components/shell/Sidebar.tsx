import { ROUTES, type Route } from "../../app-context";
import { buildHash } from "../../lib/route";

/** The views, and a way back to the run in focus from any of them. */
export function Sidebar({
  route,
  projectRoot,
  focusRunId,
  navigate,
}: {
  route: Route;
  projectRoot: string;
  focusRunId: string | null;
  navigate: (route: Route) => void;
}) {
  return (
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
      {focusRunId && projectRoot && (
        <div className="sidebar-focus">
          <span className="topbar-label">Run in focus</span>
          <a
            href={buildHash("check", { project: projectRoot, run: focusRunId })}
            onClick={(e) => {
              e.preventDefault();
              navigate("check");
            }}
            className="mono small"
          >
            {focusRunId}
          </a>
        </div>
      )}
    </nav>
  );
}
