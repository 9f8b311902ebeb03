import { useEffect, useMemo, useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { DiffResponse, RunArtifact, RunSummary } from "../api/types";
import { useAction } from "../lib/useAction";
import { useLoad } from "../lib/useLoad";
import { firstRunOfBaselines, newestFirst, unchangedReruns } from "../lib/trend";
import { formatTimestamp, plural } from "../lib/format";
import { verdictView } from "../lib/record";
import { Badge, ConfirmDialog, Dialog, Empty, ErrorText, Mono, Panel, Spinner, VerdictBadge } from "../components/ui";
import { TrendChart } from "../components/TrendChart";
import { DeltaView } from "../components/DeltaView";

/** The decided verdict, with the sign-off and the score-based verdict under it. */
function RunVerdict({ run }: { run: RunSummary }) {
  const view = verdictView(run);
  return (
    <span className="run-verdict">
      <VerdictBadge verdict={view.verdict} />
      {view.signoff && <span className="small"> {view.signoff}</span>}
      <span className="block muted small">{view.decided ? `${run.verdict} by score` : "by score; decision not recorded"}</span>
    </span>
  );
}

export function HistoryView() {
  const { api, projectRoot, revision, bumpRevision, openRun, notify, focus, setFocus } = useApp();
  const history = useLoad(() => api.history(projectRoot), [api, projectRoot, revision]);
  const baselines = useLoad(() => api.baselines(projectRoot), [api, projectRoot, revision]);
  const runs = useMemo(() => newestFirst(history.data ?? []), [history.data]);
  const reruns = useMemo(() => unchangedReruns(history.data ?? []), [history.data]);
  const firstRuns = useMemo(() => firstRunOfBaselines(history.data ?? []), [history.data]);
  const [selected, setSelected] = useState<string[]>([]);
  const [confirming, setConfirming] = useState(false);
  // Deleting a signed-off run takes away the run its sign-off speaks of.
  const signedSelected = runs.filter((r) => selected.includes(r.run_id) && r.signoff);
  const [base, setBase] = useState("");
  const [current, setCurrent] = useState("");
  const [diff, setDiff] = useState<DiffResponse | null>(null);
  const [raw, setRaw] = useState<{ runId: string; artifact: RunArtifact | null; error: string | null } | null>(null);

  // Drop selections of runs that no longer exist.
  useEffect(() => {
    const ids = new Set(runs.map((r) => r.run_id));
    setSelected((s) => s.filter((id) => ids.has(id)));
  }, [runs]);

  function toggle(runId: string) {
    setSelected((s) => (s.includes(runId) ? s.filter((x) => x !== runId) : [...s, runId]));
  }

  const opening = useAction((runId: string) => openRun(runId), {
    onError: (message, runId) => notify("error", `Could not open run ${runId}: ${message}`),
  });

  async function showRaw(runId: string) {
    setRaw({ runId, artifact: null, error: null });
    try {
      setRaw({ runId, artifact: await api.getRun(projectRoot, runId), error: null });
    } catch (e) {
      setRaw({ runId, artifact: null, error: errorMessage(e) });
    }
  }

  const deleting = useAction(async () => {
    let count: number;
    if (selected.length === 1) {
      await api.deleteRun(projectRoot, selected[0]);
      count = 1;
    } else {
      count = (await api.deleteRuns(projectRoot, selected)).deleted_count;
    }
    if (focus && selected.includes(focus.runId)) setFocus(null);
    notify("success", `${plural(count, "run")} deleted.`);
    setSelected([]);
    setConfirming(false);
    setDiff(null);
    bumpRevision();
  });

  const diffing = useAction(async (baseId: string, currentId: string) => {
    setDiff(null);
    setDiff(await api.diff({ project_root: projectRoot, run_id: currentId || null, baseline: baseId || null }));
  });

  function compareSelected() {
    // Older of the two is the base, whatever order they were ticked in.
    const pair = runs.filter((r) => selected.includes(r.run_id)).reverse();
    setBase(pair[0].run_id);
    setCurrent(pair[1].run_id);
    void diffing.run(pair[0].run_id, pair[1].run_id);
  }

  const allSelected = runs.length > 0 && selected.length === runs.length;

  return (
    <div className="view">
      <div className="view-head">
        <h1>History</h1>
        <p className="lede">Every check is filed as a run. Runs on identical inputs share a baseline.</p>
      </div>

      <Panel title="Score trend">
        {history.loading && !history.data && <Spinner label="Loading history…" />}
        <ErrorText error={history.error} />
        {history.data && history.data.length === 0 && <Empty>No runs yet.</Empty>}
        {history.data && history.data.length > 0 && <TrendChart runs={history.data} />}
      </Panel>

      <Panel
        title={`Runs${history.data ? ` (${history.data.length})` : ""}`}
        actions={
          <>
            <button type="button" onClick={compareSelected} disabled={selected.length !== 2}>
              Compare selected
            </button>
            <button
              type="button"
              className="danger"
              onClick={() => {
                deleting.setError(null);
                setConfirming(true);
              }}
              disabled={selected.length === 0}
            >
              Delete selected{selected.length > 0 ? ` (${selected.length})` : ""}
            </button>
          </>
        }
      >
        {runs.length > 0 && (
          <div className="table-scroll">
            <table className="table runs-table">
              <thead>
                <tr>
                  <th scope="col" className="col-check-box">
                    <input
                      type="checkbox"
                      aria-label="Select all runs"
                      checked={allSelected}
                      onChange={() => setSelected(allSelected ? [] : runs.map((r) => r.run_id))}
                    />
                  </th>
                  <th scope="col">Run</th>
                  <th scope="col">Time</th>
                  <th scope="col">Baseline</th>
                  <th scope="col" className="num">Score</th>
                  <th scope="col">Verdict</th>
                  <th scope="col" className="num">Findings</th>
                  <th scope="col">
                    <span className="sr-only">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {runs.map((r) => (
                  <tr key={r.run_id} className={selected.includes(r.run_id) ? "selected" : ""}>
                    <td className="col-check-box">
                      <input
                        type="checkbox"
                        aria-label={`Select run ${r.run_id}`}
                        checked={selected.includes(r.run_id)}
                        onChange={() => toggle(r.run_id)}
                      />
                    </td>
                    <td className="mono wrap">
                      {r.run_id}
                      {focus?.runId === r.run_id && (
                        <>
                          {" "}
                          <Badge tone="neutral">in focus</Badge>
                        </>
                      )}
                    </td>
                    <td className="nowrap">{formatTimestamp(r.timestamp)}</td>
                    <td className="mono">
                      {r.baseline_id || "—"}
                      {reruns.has(r.run_id) && (
                        <>
                          {" "}
                          <Badge tone="neutral" title="Its BOM, FMEA and schematic are byte for byte those of the run before it">
                            same inputs
                          </Badge>
                        </>
                      )}
                    </td>
                    <td className="num">{r.score}</td>
                    <td>
                      <RunVerdict run={r} />
                    </td>
                    <td className="num">{r.violations_count}</td>
                    <td>
                      <div className="row-actions">
                        <button type="button" className="small" onClick={() => void opening.run(r.run_id)} disabled={opening.busy}>
                          {opening.args?.[0] === r.run_id ? "Opening…" : "Open"}
                        </button>
                        <button type="button" className="small" onClick={() => void showRaw(r.run_id)}>
                          Artifact
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {history.data && history.data.length === 0 && <Empty>No runs yet. Run a check to start the history.</Empty>}
        <p className="muted small">
          Each verdict is what the gate decided, waivers and sign-off included; the score-based verdict is shown under it.
        </p>
      </Panel>

      <Panel title="Compare two runs">
        <form
          className="diff-form"
          onSubmit={(e) => {
            e.preventDefault();
            void diffing.run(base, current);
          }}
        >
          <div className="field">
            <label htmlFor="diff-base">Base run</label>
            <select id="diff-base" value={base} onChange={(e) => setBase(e.target.value)}>
              <option value="">The run before the current one</option>
              {runs.map((r) => (
                <option key={r.run_id} value={r.run_id}>
                  {r.run_id} · {verdictView(r).verdict} · score {r.score}
                </option>
              ))}
            </select>
          </div>
          <div className="field">
            <label htmlFor="diff-current">Current run</label>
            <select id="diff-current" value={current} onChange={(e) => setCurrent(e.target.value)}>
              <option value="">The latest run</option>
              {runs.map((r) => (
                <option key={r.run_id} value={r.run_id}>
                  {r.run_id} · {verdictView(r).verdict} · score {r.score}
                </option>
              ))}
            </select>
          </div>
          <button type="submit" className="primary" disabled={diffing.busy || runs.length === 0}>
            {diffing.busy ? "Comparing…" : "Compare"}
          </button>
        </form>
        <ErrorText error={diffing.error} />
        {diff && <DeltaView delta={diff} />}
      </Panel>

      <Panel title="Baselines">
        <ErrorText error={baselines.error} />
        {baselines.data && baselines.data.length === 0 && <Empty>No baselines yet.</Empty>}
        {baselines.data && baselines.data.length > 0 && (
          <table className="table compact">
            <thead>
              <tr>
                <th scope="col">Baseline</th>
                <th scope="col">Status</th>
                <th scope="col">Created</th>
                <th scope="col">First run</th>
                <th scope="col" className="num">Runs</th>
              </tr>
            </thead>
            <tbody>
              {baselines.data.map((b) => (
                <tr key={b.baseline_id}>
                  <td className="mono">{b.baseline_id}</td>
                  <td>
                    <Badge tone={b.status === "active" ? "pass" : "neutral"}>{b.status}</Badge>
                  </td>
                  <td>{formatTimestamp(b.created_at)}</td>
                  <td className="mono">
                    {b.source_run_id || firstRuns.get(b.baseline_id) || <span className="muted">none left</span>}
                  </td>
                  <td className="num">{b.run_count}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Panel>

      <ConfirmDialog
        open={confirming}
        title={selected.length === 1 ? "Delete run" : "Delete runs"}
        message={
          <>
            <p>
              Delete {plural(selected.length, "run")} from the project history? The run files are removed and cannot be
              restored. Waivers, sign-offs, comments and the audit log are kept.
            </p>
            <ul className="mono small">
              {selected.map((id) => (
                <li key={id}>{id}</li>
              ))}
            </ul>
            {signedSelected.length > 0 && (
              <div className="banner banner-warn" role="alert">
                <div>
                  <strong>
                    {signedSelected.length === 1 ? "This run was signed off" : `${signedSelected.length} of these runs were signed off`}:
                  </strong>
                  <ul className="small">
                    {signedSelected.map((r) => (
                      <li key={r.run_id}>
                        <Mono>{r.run_id}</Mono> {r.signoff!.decision} by {r.signoff!.reviewer} ({r.signoff!.state})
                      </li>
                    ))}
                  </ul>
                  The sign-off stays on record, but the run it approves can no longer be opened or compared.
                </div>
              </div>
            )}
          </>
        }
        confirmLabel={selected.length === 1 ? "Delete run" : `Delete ${selected.length} runs`}
        danger
        busy={deleting.busy}
        error={deleting.error}
        onConfirm={() => void deleting.run()}
        onCancel={() => setConfirming(false)}
      />

      <Dialog open={raw !== null} title={`Stored artifact ${raw?.runId ?? ""}`} onClose={() => setRaw(null)} wide>
        <ErrorText error={raw?.error} />
        {raw && !raw.artifact && !raw.error && <Spinner label="Loading artifact…" />}
        {raw?.artifact && (
          <>
            <p className="muted small">
              Exactly as filed in <Mono>.tarven/runs/{raw.runId}.json</Mono>.
            </p>
            <pre className="json" tabIndex={0}>
              {JSON.stringify(raw.artifact, null, 2)}
            </pre>
          </>
        )}
      </Dialog>
    </div>
  );
}
