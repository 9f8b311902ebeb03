import { useEffect, useMemo, useState } from "react";
import { useApp } from "../app-context";
import type { SignoffDecision, SignoffSummary, Waiver } from "../api/types";
import { useAction } from "../lib/useAction";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp } from "../lib/format";
import { blockingReasons, signoffOutcome, verdictView, type Outcome } from "../lib/record";
import { runView } from "../lib/runView";
import { signoffGuards, signoffPicker } from "../lib/signoff";
import { UnreadableNotice } from "../components/UnreadableNotice";
import { ConfirmDialog, Empty, ErrorText, Mono, Panel, Spinner, StateBadge, TextField, VerdictBadge } from "../components/ui";
import { ApproverField } from "../components/ApproverField";

const DECISIONS: { value: SignoffDecision; label: string; hint: string }[] = [
  { value: "approved", label: "Approve", hint: "The waived findings are accepted and the run passes on them." },
  { value: "deferred", label: "Defer", hint: "No decision yet; the run stays open and does not pass." },
  { value: "rejected", label: "Reject", hint: "The run does not pass; its findings need rework." },
];

interface Accepted {
  waiver: Waiver;
  findings: string[];
}

export function SignoffView({ params }: { params: Record<string, string> }) {
  const { api, projectRoot, revision, bumpRevision, focus, reviewer, setReviewer } = useApp();
  const history = useLoad(() => api.history(projectRoot), [api, projectRoot, revision]);
  const listing = useLoad(() => api.signoffListing(projectRoot), [api, projectRoot, revision]);
  const signoffs = { ...listing, data: listing.data?.items ?? null };
  const waivers = useLoad(() => api.allWaivers(projectRoot), [api, projectRoot, revision]);
  const [runId, setRunId] = useState(params.run || focus?.runId || "");
  const status = useLoad(runId ? () => api.signoffStatus(projectRoot, runId) : null, [api, projectRoot, runId, revision]);
  const stored = useLoad(runId ? () => api.getRunRecord(projectRoot, runId) : null, [api, projectRoot, runId]);
  // Nothing is chosen for the reviewer: a decision is always a deliberate act.
  const [decision, setDecision] = useState<SignoffDecision | null>(null);
  const [name, setName] = useState(reviewer);
  const [rationale, setRationale] = useState("");
  const [confirming, setConfirming] = useState<string[] | null>(null);
  const [outcome, setOutcome] = useState<(Outcome & { runId: string; signoffId: string }) | null>(null);

  useEffect(() => {
    if (params.run) setRunId(params.run);
  }, [params.run]);

  const entries = useMemo(() => signoffPicker(history.data ?? []), [history.data]);

  // With nothing chosen yet, take the newest run that needs a sign-off.
  useEffect(() => {
    if (!runId && entries.length > 0 && entries[0].conditional) setRunId(entries[0].run.run_id);
  }, [runId, entries]);

  const summary = history.data?.find((r) => r.run_id === runId);
  const latest: SignoffSummary | null = status.data?.signoff ?? summary?.signoff ?? null;
  const view = summary ? verdictView({ ...summary, signoff: latest }) : null;
  const run = useMemo(() => (stored.data ? runView({ runId, ...stored.data }) : null), [runId, stored.data]);
  const gateVerdict = summary?.gate_verdict ?? run?.decidedVerdict ?? null;

  // The waivers this sign-off accepts, with the findings each covers.
  const accepted: Accepted[] = useMemo(() => {
    if (!run?.steps) return [];
    const reasons = blockingReasons({
      steps: run.steps,
      violations: run.findings,
      waivers: waivers.data ?? [],
      score: run.score ?? 0,
      passThreshold: run.passThreshold,
      warnThreshold: run.warnThreshold,
      signoff: null,
    });
    const byWaiver = new Map<string, Accepted>();
    for (const r of reasons) {
      if (r.kind !== "waived" || !r.waiver || !r.finding) continue;
      const entry = byWaiver.get(r.waiver.waiver_id) ?? { waiver: r.waiver, findings: [] };
      entry.findings.push(`${r.finding.check_id} ${r.finding.entity_id}`);
      byWaiver.set(r.waiver.waiver_id, entry);
    }
    return [...byWaiver.values()];
  }, [run, waivers.data]);

  const draft = {
    runId,
    decision,
    reviewer: name,
    rationale,
    gateVerdict,
    waivers: accepted.map((a) => ({ waiver_id: a.waiver.waiver_id, approved_by: a.waiver.approved_by })),
  };

  const recording = useAction(async () => {
    if (!decision) return;
    try {
      const result = await api.signoff({ project_root: projectRoot, run_id: runId, decision, reviewer: name.trim(), rationale });
      setReviewer(name);
      setRationale("");
      setDecision(null);
      setConfirming(null);
      setOutcome({ ...signoffOutcome(gateVerdict, result), runId: result.run_id, signoffId: result.signoff_id });
      bumpRevision();
    } catch (e) {
      setConfirming(null);
      throw e;
    }
  });
  const { busy, error } = recording;

  function submit() {
    const guards = signoffGuards(draft);
    if (guards.errors.length > 0) return recording.setError(guards.errors.join(" "));
    recording.setError(null);
    if (guards.confirmations.length > 0) return setConfirming(guards.confirmations);
    void recording.run();
  }

  const rationaleRequired = decision === "approved" || decision === "rejected";

  return (
    <div className="view">
      <div className="view-head">
        <h1>Sign-off</h1>
        <p className="lede">
          A run whose verdict is CONDITIONAL passes only with a human decision. Every decision is kept; the latest one counts.
        </p>
      </div>
      <UnreadableNotice kind="signoff" unreadable={listing.data?.unreadable} />

      {outcome && (
        <div className={`banner banner-outcome tone-${outcome.tone}`} role="status" aria-label="Sign-off outcome">
          <span>
            <strong>{outcome.title}.</strong> {outcome.meaning}{" "}
            <span className="muted small">
              Run <Mono>{outcome.runId}</Mono>, record <Mono>{outcome.signoffId}</Mono>.
            </span>
          </span>
          <button type="button" className="icon-button" aria-label="Dismiss" onClick={() => setOutcome(null)}>
            ×
          </button>
        </div>
      )}

      <div className="grid-2">
        <Panel title="Run">
          <div className="field">
            <label htmlFor="signoff-run">Run to sign off</label>
            <select
              id="signoff-run"
              value={runId}
              onChange={(e) => {
                setRunId(e.target.value);
                setOutcome(null);
              }}
            >
              {!runId && <option value="">Choose a run</option>}
              {runId && !history.data?.some((r) => r.run_id === runId) && <option value={runId}>{runId}</option>}
              {entries.some((e) => e.conditional) && (
                <optgroup label="CONDITIONAL: these need a sign-off">
                  {entries
                    .filter((e) => e.conditional)
                    .map((e) => (
                      <option key={e.run.run_id} value={e.run.run_id}>
                        {e.label}
                      </option>
                    ))}
                </optgroup>
              )}
              {entries.some((e) => !e.conditional) && (
                <optgroup label="Other runs: no sign-off needed">
                  {entries
                    .filter((e) => !e.conditional)
                    .map((e) => (
                      <option key={e.run.run_id} value={e.run.run_id}>
                        {e.label}
                      </option>
                    ))}
                </optgroup>
              )}
            </select>
          </div>
          <ErrorText error={history.error} />
          {runId && (
            <dl className="facts spaced">
              <dt>Gate verdict</dt>
              <dd>
                {view ? (
                  <>
                    <VerdictBadge verdict={view.verdict} /> <span className="muted small">{view.detail}</span>
                  </>
                ) : (
                  "—"
                )}
              </dd>
              <dt>Sign-off</dt>
              <dd>
                {status.loading && !status.data && <Spinner label="Loading…" />}
                {latest ? (
                  <>
                    <StateBadge state={latest.decision} /> {latest.state === "locked" ? "and locked " : ""}by {latest.reviewer},{" "}
                    {formatTimestamp(latest.timestamp)}
                    {status.data?.signoff?.rationale && <span className="block muted">“{status.data.signoff.rationale}”</span>}
                  </>
                ) : (
                  status.data && <span className="muted">none recorded</span>
                )}
              </dd>
            </dl>
          )}
          <ErrorText error={status.error} />
          {runId && gateVerdict && gateVerdict !== "CONDITIONAL" && (
            <p className="muted small">This run is {gateVerdict}, so it needs no sign-off; a decision can still be recorded.</p>
          )}
          {runId && (
            <div className="accepted-waivers">
              <h3>Waivers this sign-off accepts</h3>
              {stored.loading && !stored.data && <Spinner label="Reading the run…" />}
              <ErrorText error={stored.error && `Could not read the run: ${stored.error}`} />
              {stored.data && accepted.length === 0 && <Empty>None: no waiver covered a blocking finding of this run.</Empty>}
              {accepted.length > 0 && (
                <ul className="plain-list">
                  {accepted.map((a) => (
                    <li key={a.waiver.waiver_id}>
                      <Mono>{a.waiver.waiver_id}</Mono> approved by <strong>{a.waiver.approved_by}</strong>
                      {a.waiver.expires_at ? `, valid until ${formatTimestamp(a.waiver.expires_at)}` : ", without expiry"}:{" "}
                      {a.findings.join(", ")}
                      {a.waiver.rationale && <span className="block muted">“{a.waiver.rationale}”</span>}
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </Panel>

        <Panel title="Record a decision">
          <form
            className="form"
            noValidate
            onSubmit={(e) => {
              e.preventDefault();
              submit();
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
            <ApproverField label="Reviewer" name="reviewer" value={name} onChange={setName} disabled={busy} />
            <TextField
              label="Rationale"
              name="rationale"
              value={rationale}
              onChange={setRationale}
              multiline
              required={rationaleRequired}
              disabled={busy}
              hint={rationaleRequired ? "Required: it is kept with the record." : "Optional for a deferral."}
            />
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
                  <th scope="col">Workflow state</th>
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

      <ConfirmDialog
        open={confirming !== null}
        title="Record this sign-off?"
        message={
          <>
            <p>Please confirm; this is why it needs a second look:</p>
            <ul>
              {(confirming ?? []).map((c) => (
                <li key={c}>{c}</li>
              ))}
            </ul>
          </>
        }
        confirmLabel="Record anyway"
        busy={busy}
        error={error}
        onConfirm={() => void recording.run()}
        onCancel={() => setConfirming(null)}
      />
    </div>
  );
}
