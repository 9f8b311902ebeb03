import { useEffect, useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { SignoffDecision } from "../api/types";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp } from "../lib/format";
import { newestFirst } from "../lib/trend";
import { Empty, ErrorText, Mono, Panel, Spinner, StateBadge, TextField, VerdictBadge } from "../components/ui";

const DECISIONS: { value: SignoffDecision; label: string; hint: string }[] = [
  { value: "approved", label: "Approve", hint: "The waived findings are accepted for this run." },
  { value: "deferred", label: "Defer", hint: "No decision yet; the run stays open." },
  { value: "rejected", label: "Reject", hint: "The run does not pass; rework is needed." },
];

export function SignoffView({ params }: { params: Record<string, string> }) {
  const { api, projectRoot, revision, bumpRevision, focus, reviewer, setReviewer, notify } = useApp();
  const history = useLoad(() => api.history(projectRoot), [api, projectRoot, revision]);
  const signoffs = useLoad(() => api.signoffs(projectRoot), [api, projectRoot, revision]);
  const [runId, setRunId] = useState(params.run || focus?.runId || "");
  const status = useLoad(runId ? () => api.signoffStatus(projectRoot, runId) : null, [api, projectRoot, runId, revision]);
  const [decision, setDecision] = useState<SignoffDecision>("approved");
  const [name, setName] = useState(reviewer);
  const [rationale, setRationale] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (params.run) setRunId(params.run);
  }, [params.run]);

  // With nothing chosen yet, take the newest run.
  useEffect(() => {
    if (!runId && history.data && history.data.length > 0) setRunId(newestFirst(history.data)[0].run_id);
  }, [runId, history.data]);

  const composed = focus?.runId === runId ? focus.check?.gate_verdict : undefined;
  const summary = history.data?.find((r) => r.run_id === runId);

  async function submit() {
    if (!runId) return setError("Choose the run to sign off.");
    if (!name.trim()) return setError("Name the reviewer.");
    setBusy(true);
    setError(null);
    try {
      const result = await api.signoff({ project_root: projectRoot, run_id: runId, decision, reviewer: name.trim(), rationale });
      setReviewer(name);
      setRationale("");
      bumpRevision();
      notify("success", `Sign-off ${result.signoff_id} recorded: ${result.decision} by ${result.reviewer}.`);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="view">
      <div className="view-head">
        <h1>Sign-off</h1>
        <p className="lede">
          A run whose verdict is CONDITIONAL passes only with a human decision. Every decision is kept; the latest one counts.
        </p>
      </div>

      <div className="grid-2">
        <Panel title="Run">
          <div className="field">
            <label htmlFor="signoff-run">Run to sign off</label>
            <select id="signoff-run" value={runId} onChange={(e) => setRunId(e.target.value)}>
              {!runId && <option value="">Choose a run</option>}
              {runId && !history.data?.some((r) => r.run_id === runId) && <option value={runId}>{runId}</option>}
              {newestFirst(history.data ?? []).map((r) => (
                <option key={r.run_id} value={r.run_id}>
                  {r.run_id} · {formatTimestamp(r.timestamp)} · {r.score} {r.verdict}
                </option>
              ))}
            </select>
          </div>
          <ErrorText error={history.error} />
          {runId && (
            <dl className="facts spaced">
              <dt>Gate verdict</dt>
              <dd>
                {composed ? <VerdictBadge verdict={composed.verdict} /> : <span className="muted">known right after its check</span>}
              </dd>
              <dt>Score-based verdict</dt>
              <dd>{summary ? <VerdictBadge verdict={summary.verdict} /> : "—"}</dd>
              <dt>Sign-off status</dt>
              <dd>
                {status.loading && !status.data && <Spinner label="Loading…" />}
                {status.data && <StateBadge state={status.data.status} />}
              </dd>
              {status.data?.signoff && (
                <>
                  <dt>Decision</dt>
                  <dd>
                    <StateBadge state={status.data.signoff.decision} />
                  </dd>
                  <dt>Approval state</dt>
                  <dd>{status.data.signoff.state}</dd>
                </>
              )}
              {status.data?.signoff && (
                <>
                  <dt>Latest record</dt>
                  <dd>
                    <Mono>{status.data.signoff.signoff_id}</Mono> by {status.data.signoff.reviewer},{" "}
                    {formatTimestamp(status.data.signoff.timestamp)}
                    {status.data.signoff.rationale && <span className="block muted">“{status.data.signoff.rationale}”</span>}
                  </dd>
                </>
              )}
            </dl>
          )}
          <ErrorText error={status.error} />
          {composed && composed.verdict !== "CONDITIONAL" && (
            <p className="muted small">This run is {composed.verdict}, so it needs no sign-off; a decision can still be recorded.</p>
          )}
        </Panel>

        <Panel title="Record a decision">
          <form
            className="form"
            noValidate
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <fieldset className="radio-group" disabled={busy}>
              <legend>Decision</legend>
              {DECISIONS.map((d) => (
                <label key={d.value} className={`radio${decision === d.value ? " checked" : ""}`}>
                  <input
                    type="radio"
                    name="decision"
                    value={d.value}
                    checked={decision === d.value}
                    onChange={() => setDecision(d.value)}
                  />
                  <span>
                    <strong>{d.label}</strong>
                    <span className="hint">{d.hint}</span>
                  </span>
                </label>
              ))}
            </fieldset>
            <TextField label="Reviewer" name="reviewer" value={name} onChange={setName} required disabled={busy} />
            <TextField label="Rationale" name="rationale" value={rationale} onChange={setRationale} multiline disabled={busy} />
            <ErrorText error={error} />
            <div className="form-actions">
              <button type="submit" className="primary" disabled={busy || !runId}>
                {busy ? "Recording…" : "Record sign-off"}
              </button>
            </div>
          </form>
        </Panel>
      </div>

      <Panel title={`All sign-offs${signoffs.data ? ` (${signoffs.data.length})` : ""}`}>
        <ErrorText error={signoffs.error} />
        {signoffs.data && signoffs.data.length === 0 && <Empty>No sign-offs recorded yet.</Empty>}
        {signoffs.data && signoffs.data.length > 0 && (
          <div className="table-scroll">
            <table className="table">
              <thead>
                <tr>
                  <th scope="col">Sign-off</th>
                  <th scope="col">Run</th>
                  <th scope="col">Decision</th>
                  <th scope="col">State</th>
                  <th scope="col">Reviewer</th>
                  <th scope="col">Time</th>
                  <th scope="col">Rationale</th>
                </tr>
              </thead>
              <tbody>
                {signoffs.data.map((s) => (
                  <tr key={s.signoff_id}>
                    <td className="mono">{s.signoff_id}</td>
                    <td className="mono">{s.run_id}</td>
                    <td>
                      <StateBadge state={s.decision} />
                    </td>
                    <td>{s.state}</td>
                    <td>{s.reviewer}</td>
                    <td>{formatTimestamp(s.timestamp)}</td>
                    <td className="wrap">{s.rationale || "—"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Panel>
    </div>
  );
}
