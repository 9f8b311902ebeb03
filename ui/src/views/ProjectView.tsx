import { useEffect, useState } from "react";
import { useApp, errorMessage } from "../app-context";
import { getBridge } from "../lib/bridge";
import { useAction } from "../lib/useAction";
import { useLoad } from "../lib/useLoad";
import { humanizeId } from "../lib/format";
import { Badge, Empty, ErrorText, Mono, Panel, Spinner } from "../components/ui";
import { RecentVerdict } from "../components/RecentVerdict";

const INPUT_LABELS: Record<string, string> = {
  netlist: "Schematic (netlist)",
  bom: "Bill of materials",
  fmea: "Design FMEA",
  config: "Configuration",
};

export function ProjectView({
  recent,
  opening,
  openError,
  suggestion = null,
  onOpen,
  onClose,
  onForget,
}: {
  recent: string[];
  opening: boolean;
  openError: string | null;
  /** The project a wrongly chosen folder belongs to. */
  suggestion?: string | null;
  onOpen: (path: string) => void;
  onClose: () => void;
  onForget: (path: string) => void;
}) {
  const { projectRoot, api, focus, navigate, revision } = useApp();
  const [path, setPath] = useState(projectRoot || recent[0] || "");
  const [hasBridge, setHasBridge] = useState(() => getBridge() !== null);

  // The desktop window may hand over its bridge a moment after the page loads.
  useEffect(() => {
    if (hasBridge) return;
    let tries = 0;
    const timer = setInterval(() => {
      tries += 1;
      if (getBridge()) {
        setHasBridge(true);
        clearInterval(timer);
      } else if (tries > 20) clearInterval(timer);
    }, 150);
    return () => clearInterval(timer);
  }, [hasBridge]);

  useEffect(() => {
    if (projectRoot) setPath(projectRoot);
  }, [projectRoot]);

  const rules = useLoad(projectRoot ? () => api.rules(projectRoot) : null, [api, projectRoot, revision]);

  const browsing = useAction(async () => {
    const bridge = getBridge();
    if (!bridge) return;
    let chosen: string | null;
    try {
      // Start where the reviewer is: the open project, else the typed folder.
      chosen = await bridge.browse_project_folder(projectRoot || path.trim() || null);
    } catch (e) {
      throw new Error(`The folder dialog failed: ${errorMessage(e)}`);
    }
    if (chosen) {
      setPath(chosen);
      onOpen(chosen);
    }
  });

  const artifact = focus?.artifact ?? null;

  return (
    <div className="view">
      <div className="view-head">
        <h1>Project</h1>
        <p className="lede">
          Point Tarven at a project folder that holds <Mono>.tarven.yml</Mono>, the BOM, the design FMEA and, optionally, the
          KiCad schematic.
        </p>
      </div>

      <Panel title="Project folder">
        <form
          className="open-form"
          onSubmit={(e) => {
            e.preventDefault();
            onOpen(path);
          }}
        >
          <div className="field grow">
            <label htmlFor="project-path">Folder path</label>
            <input
              id="project-path"
              name="project_root"
              type="text"
              value={path}
              onChange={(e) => setPath(e.target.value)}
              placeholder="/home/you/boards/power-stage"
              spellCheck={false}
              autoComplete="off"
              disabled={opening}
            />
          </div>
          {hasBridge && (
            <button type="button" onClick={() => void browsing.run()} disabled={opening}>
              Browse…
            </button>
          )}
          <button type="submit" className="primary" disabled={opening}>
            {opening ? "Opening…" : "Open project"}
          </button>
          {projectRoot && (
            <button type="button" onClick={onClose} disabled={opening}>
              Close project
            </button>
          )}
        </form>
        <ErrorText error={openError} />
        {suggestion && !opening && (
          <p className="suggestion">
            <button
              type="button"
              className="primary"
              onClick={() => {
                setPath(suggestion);
                onOpen(suggestion);
              }}
            >
              Open {suggestion}
            </button>
          </p>
        )}
        <ErrorText error={browsing.error} />
        {recent.length > 0 && (
          <div className="recent">
            <h3>Recent folders</h3>
            <ul className="recent-list">
              {recent.map((p) => (
                <li key={p}>
                  <button
                    type="button"
                    className="link-button mono"
                    onClick={() => {
                      setPath(p);
                      onOpen(p);
                    }}
                    disabled={opening}
                    aria-current={p === projectRoot ? "true" : undefined}
                  >
                    {p}
                  </button>
                  <RecentVerdict root={p} />
                  <button
                    type="button"
                    className="icon-button subtle"
                    onClick={() => onForget(p)}
                    aria-label={`Remove ${p} from recent folders`}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </Panel>

      {!projectRoot && (
        <Panel title="How a review goes">
          <ol className="steps">
            <li>
              <strong>Open the project folder.</strong> Its rules and weights come from <Mono>.tarven.yml</Mono>.
            </li>
            <li>
              <strong>Run a check.</strong> The nine consistency checks compare BOM, FMEA and schematic and score the
              findings from 100 down.
            </li>
            <li>
              <strong>Review the findings.</strong> Fix the inputs, or waive an accepted error from the finding itself, with
              its approver and rationale.
            </li>
            <li>
              <strong>Check again.</strong> Waived errors make the verdict CONDITIONAL; record the sign-off decision.
            </li>
            <li>
              <strong>Keep the record.</strong> Comments, history, the hash-chained audit log and exports of each run.
            </li>
          </ol>
        </Panel>
      )}

      {projectRoot && (
        <>
          <Panel
            title="Inputs"
            actions={
              <button type="button" className="primary" onClick={() => navigate("check")}>
                Go to check
              </button>
            }
          >
            {artifact ? (
              <>
                <dl className="facts">
                  <dt>Project name</dt>
                  <dd>{artifact.project?.name ?? "—"}</dd>
                  <dt>Project id</dt>
                  <dd>{artifact.project?.project_id ?? "—"}</dd>
                  <dt>Baseline</dt>
                  <dd className="mono">{artifact.project?.baseline_id ?? "—"}</dd>
                </dl>
                <table className="table compact">
                  <caption className="sr-only">Input files of the latest run</caption>
                  <thead>
                    <tr>
                      <th scope="col">Input</th>
                      <th scope="col">Path</th>
                      <th scope="col">SHA-256</th>
                    </tr>
                  </thead>
                  <tbody>
                    {Object.entries(artifact.inputs ?? {}).map(([key, entry]) => (
                      <tr key={key}>
                        <td>{INPUT_LABELS[key] ?? key}</td>
                        <td className="mono wrap">{entry.path}</td>
                        <td className="mono" title={entry.sha256 || "file missing"}>
                          {entry.sha256 ? `${entry.sha256.slice(0, 12)}…` : <Badge tone="fail">missing</Badge>}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <p className="muted small">As read by run {artifact.run_id}.</p>
              </>
            ) : (
              <Empty>The inputs named in .tarven.yml are listed here after the first check.</Empty>
            )}
          </Panel>

          <Panel title="Rules">
            {rules.loading && !rules.data && <Spinner label="Loading rules…" />}
            <ErrorText error={rules.error} />
            {rules.data && (
              <>
                <p className="muted small">
                  {rules.data.enabled_count} of {rules.data.total} checks enabled. A check runs when its weight is above 0;
                  each finding deducts its weight from 100.
                </p>
                <div className="table-scroll">
                <table className="table compact">
                  <thead>
                    <tr>
                      <th scope="col">Check</th>
                      <th scope="col">What it checks</th>
                      <th scope="col">Category</th>
                      <th scope="col">Severity</th>
                      <th scope="col" className="num">Weight</th>
                      <th scope="col">State</th>
                    </tr>
                  </thead>
                  <tbody>
                    {rules.data.rules.map((r) => (
                      <tr key={r.rule_id} className={r.enabled ? "" : "dimmed"}>
                        <td className="mono nowrap">{r.rule_id}</td>
                        <td className="wrap">{r.description || humanizeId(r.rule_id)}</td>
                        <td>{r.category}</td>
                        <td>{r.severity}</td>
                        <td className="num">{r.weight}</td>
                        <td>{r.enabled ? <Badge tone="pass">enabled</Badge> : <Badge tone="neutral">off</Badge>}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                </div>
              </>
            )}
          </Panel>
        </>
      )}
    </div>
  );
}
