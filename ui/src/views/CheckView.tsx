import { useEffect, useMemo, useState } from "react";
import { useApp, type CheckOptions } from "../app-context";
import type { Violation } from "../api/types";
import { loadCheckOptions, saveCheckOptions } from "../lib/options";
import { useLoad } from "../lib/useLoad";
import { formatElapsed, formatTimestamp, plural } from "../lib/format";
import { CheckboxField, Empty, ErrorText, Mono, Panel, SelectField, Spinner, StateBadge, VerdictBadge } from "../components/ui";
import { FindingsTable } from "../components/FindingsTable";
import { WaiverDialog, type WaiverDraft } from "../components/WaiverDialog";
import { BulkWaiverDialog } from "../components/BulkWaiverDialog";
import { useTriage } from "../lib/useTriage";
import type { FindingRow } from "../lib/triage";
import { DeltaView } from "../components/DeltaView";
import { BreakdownTable, SubScoreBars, TraceList } from "../components/ScoreParts";
import { ExportButtons } from "../components/Exports";
import { BlockingReasons } from "../components/BlockingReasons";
import { DecisionTrace } from "../components/DecisionTrace";
import { blockingReasons, signoffPhrase, verdictView, type TraceLevel } from "../lib/record";

type Tab = "summary" | "findings" | "trace" | "changes";

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, []);
  return <>{formatElapsed(now - since)}</>;
}

export function CheckView({ params = {} }: { params?: Record<string, string> }) {
  const { api, projectRoot, revision, focus, setFocus, runCheck, checkRunning, checkStartedAt, checkError, navigate, linkTo } = useApp();
  const [options, setOptions] = useState<CheckOptions>(() => loadCheckOptions());
  // A link to a finding opens the findings list on it.
  const [tab, setTab] = useState<Tab>(() => (params.finding ? "findings" : "summary"));
  const [waiverDraft, setWaiverDraft] = useState<WaiverDraft | null>(null);
  const [traceLevel, setTraceLevel] = useState<TraceLevel>(() => loadCheckOptions().trace_detail);
  // The finding a blocking reason points at, opened in the Findings tab.
  const [reveal, setReveal] = useState<{ key: string; seq: number } | null>(null);
  const [bulkRows, setBulkRows] = useState<FindingRow[] | null>(null);
  useEffect(() => {
    if (params.finding) setTab("findings");
  }, [params.finding]);

  function update(patch: Partial<CheckOptions>) {
    const next = { ...options, ...patch };
    setOptions(next);
    saveCheckOptions(next);
  }

  async function start() {
    if (await runCheck(options)) setTab("summary");
  }

  function waive(v: Violation) {
    setWaiverDraft({ check_id: v.check_id, entity: v.entity_id, context: `${v.check_id} on ${v.entity_id}: ${v.message}`, findings });
  }

  function revealFinding(v: Violation) {
    setTab("findings");
    setReveal({ key: v.finding_key, seq: Date.now() });
  }

  const check = focus?.check ?? null;
  const record = focus?.record ?? null;
  const artifact = focus?.artifact ?? null;
  // The decision as the check answered it, else as the run's record keeps it.
  const decidedVerdict = check?.gate_verdict?.verdict ?? record?.gate_verdict ?? null;
  // The sign-off fields of a check are as of the check; a decision recorded
  // since then is read back here.
  const needsSignoff = decidedVerdict === "CONDITIONAL";
  const signoff = useLoad(
    needsSignoff && focus ? () => api.signoffStatus(projectRoot, focus.runId) : null,
    [api, projectRoot, focus?.runId, needsSignoff, revision],
  );
  const latestSignoff = signoff.data?.signoff ?? record?.signoff ?? null;
  const triage = useTriage(api, projectRoot, focus, revision);
  const scoreVerdict = check?.verdict ?? artifact?.result?.verdict ?? null;
  const score = check?.score ?? artifact?.score ?? artifact?.result?.score ?? null;
  const pass = artifact?.result?.pass_threshold ?? 85;
  const warn = artifact?.result?.warn_threshold ?? 60;
  const findings = useMemo(() => artifact?.violations ?? [], [artifact]);
  const errors = useMemo(() => findings.filter((v) => v.severity === "error").length, [findings]);
  const view = verdictView({
    verdict: scoreVerdict ?? "—",
    score: score ?? 0,
    gate_verdict: decidedVerdict,
    signoff: latestSignoff,
  });
  const steps = record?.decision_trace ?? null;
  const reasons = useMemo(
    () =>
      steps
        ? blockingReasons({
            steps,
            violations: findings,
            waivers: triage.waivers,
            score: score ?? 0,
            passThreshold: pass,
            warnThreshold: warn,
            signoff: latestSignoff,
          })
        : [],
    [steps, findings, triage.waivers, score, pass, warn, latestSignoff],
  );

  return (
    <div className="view view-wide">
      <div className="view-head">
        <h1>Check &amp; results</h1>
      </div>

      <Panel className="check-panel">
        <form
          className="check-form"
          onSubmit={(e) => {
            e.preventDefault();
            void start();
          }}
        >
          <div className="check-run">
            <button type="submit" className="primary large" disabled={checkRunning}>
              {checkRunning ? "Checking…" : "Run check"}
            </button>
          </div>
          <fieldset className="check-options" disabled={checkRunning}>
            <legend className="sr-only">Check options</legend>
            <CheckboxField
              label="Compare with the previous run"
              name="compare_latest"
              checked={options.compare_latest}
              onChange={(v) => update({ compare_latest: v })}
              hint="New, resolved and persistent findings."
            />
            <CheckboxField
              label="Ignore waivers"
              name="strict_no_waiver"
              checked={options.strict_no_waiver}
              onChange={(v) => update({ strict_no_waiver: v })}
              hint="Every error blocks, waived or not."
            />
            <CheckboxField
              label="Strict schema version"
              name="strict_version"
              checked={options.strict_version}
              onChange={(v) => update({ strict_version: v })}
              hint="PASS against another schema becomes WARN."
            />
            <SelectField
              label="Decision trace"
              name="trace_detail"
              value={options.trace_detail}
              onChange={(v) => update({ trace_detail: v as CheckOptions["trace_detail"] })}
              options={[
                { value: "summary", label: "Summary" },
                { value: "standard", label: "Standard" },
                { value: "detailed", label: "Detailed" },
              ]}
            />
          </fieldset>
        </form>
        {/* Always present, so the page does not jump when a check starts. */}
        <div className={`status-line${checkRunning ? " running" : ""}`} aria-live="polite">
          {checkRunning && checkStartedAt !== null ? (
            <>
              <span className="progress" aria-hidden="true">
                <span className="progress-bar" />
              </span>
              <span role="status">
                Reading inputs, running the checks and scoring… <strong><Elapsed since={checkStartedAt} /></strong>
              </span>
            </>
          ) : checkError ? null : focus ? (
            <span className="muted">
              Showing run <Mono>{focus.runId}</Mono>
              {artifact?.timestamp ? ` of ${formatTimestamp(artifact.timestamp)}` : ""}
              {check ? "" : " (stored run)"}
            </span>
          ) : (
            <span className="muted">No run yet. Run the first check of this project.</span>
          )}
        </div>
        <ErrorText error={checkError} />
      </Panel>

      {checkError && focus && (
        <div className="banner banner-stale" role="status">
          <span>
            <strong>This check failed, so it has no result.</strong> What follows is the earlier run{" "}
            <Mono>{focus.runId}</Mono>
            {artifact?.timestamp ? ` of ${formatTimestamp(artifact.timestamp)}` : ""}, not this check.
          </span>
        </div>
      )}

      {focus && (
        <div className={`results${checkRunning ? " busy" : ""}${checkError ? " stale" : ""}`} aria-busy={checkRunning}>
          {focus.waiversChanged && (
            <div className="banner banner-info" role="status">
              <span>Waivers were recorded after this run. Run the check again to see their effect on the verdict.</span>
              <button type="button" className="primary" onClick={() => void start()} disabled={checkRunning}>
                Run check again
              </button>
            </div>
          )}
          {needsSignoff && (
            <div className="banner banner-conditional" role="status">
              {latestSignoff ? (
                <span>
                  Signed off: <strong>{signoffPhrase(latestSignoff)}</strong>, {formatTimestamp(latestSignoff.timestamp)}.
                </span>
              ) : (
                <span>Blocking findings are waived: this run needs a human sign-off before it passes the gate.</span>
              )}
              <button type="button" onClick={() => navigate("signoff", { run: focus.runId })}>
                {latestSignoff ? "Open sign-off" : "Go to sign-off"}
              </button>
            </div>
          )}
          {signoff.error && <ErrorText error={`Could not read the sign-off of this run: ${signoff.error}`} />}

          <section className="verdict-strip" aria-label="Verdict">
            <div className="verdict-main">
              <span className="kicker">Gate verdict</span>
              <VerdictBadge verdict={view.verdict} large />
              <span className="verdict-detail small">{view.detail}</span>
            </div>
            <div className="verdict-score">
              <span className="kicker">Score</span>
              <span className="score-number">
                {score ?? "—"}
                <span className="score-of">/100</span>
              </span>
            </div>
            <dl className="verdict-facts">
              <div>
                <dt className="kicker">Score-based verdict</dt>
                <dd>
                  <VerdictBadge verdict={scoreVerdict} />
                </dd>
              </div>
              <div>
                <dt className="kicker">Sign-off</dt>
                <dd>
                  {latestSignoff ? (
                    <>
                      <StateBadge state={latestSignoff.decision} />
                      <span className="muted small"> by {latestSignoff.reviewer}</span>
                    </>
                  ) : needsSignoff ? (
                    <StateBadge state="pending" />
                  ) : (
                    <span className="muted small">not needed</span>
                  )}
                </dd>
              </div>
              <div>
                <dt className="kicker">Findings</dt>
                <dd>
                  {plural(findings.length || check?.violations_count || 0, "finding")}, {plural(errors, "error")}
                </dd>
              </div>
              <div>
                <dt className="kicker">Thresholds</dt>
                <dd>
                  pass ≥ {pass}, warn ≥ {warn}
                </dd>
              </div>
            </dl>
            <div className="verdict-actions">
              <ExportButtons runId={focus.runId} artifact={artifact} csvContext={{ waivers: triage.waivers, delta: triage.delta }} />
            </div>
            <BlockingReasons reasons={reasons} onReveal={revealFinding} />
          </section>

          <div className="tabs" role="tablist" aria-label="Result sections">
            {(
              [
                ["summary", "Summary"],
                ["findings", `Findings (${findings.length})`],
                ["trace", "Decision trace"],
                ["changes", check?.delta ? `Changes (${check.delta.new_count} new)` : "Changes"],
              ] as [Tab, string][]
            ).map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                id={`tab-${id}`}
                aria-selected={tab === id}
                aria-controls={`tabpanel-${id}`}
                className={`tab${tab === id ? " selected" : ""}`}
                onClick={() => setTab(id)}
                onKeyDown={(e) => {
                  const order: Tab[] = ["summary", "findings", "trace", "changes"];
                  const i = order.indexOf(id);
                  if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
                    const next = order[(i + (e.key === "ArrowRight" ? 1 : order.length - 1)) % order.length];
                    setTab(next);
                    document.getElementById(`tab-${next}`)?.focus();
                  }
                }}
                tabIndex={tab === id ? 0 : -1}
              >
                {label}
              </button>
            ))}
          </div>

          <div role="tabpanel" id={`tabpanel-${tab}`} aria-labelledby={`tab-${tab}`} className="tabpanel">
            {tab === "summary" && (
              <div className="grid-2">
                <Panel title="Sub-scores">
                  <SubScoreBars subScores={artifact?.sub_scores ?? []} pass={pass} warn={warn} />
                  {artifact?.summary && (
                    <dl className="facts inline-facts">
                      <dt>Components</dt>
                      <dd>{artifact.summary.total_components}</dd>
                      <dt>Covered by FMEA</dt>
                      <dd>{artifact.summary.covered_components}</dd>
                      <dt>FMEA rows</dt>
                      <dd>{artifact.summary.total_fmea_rows}</dd>
                      <dt>Errors / warnings</dt>
                      <dd>
                        {artifact.summary.errors} / {artifact.summary.warnings}
                      </dd>
                    </dl>
                  )}
                </Panel>
                <Panel title="Score breakdown">
                  <BreakdownTable breakdown={artifact?.score_breakdown ?? []} />
                  {artifact?.coverage_disclaimer && (
                    <details className="disclaimer">
                      <summary>What the score covers</summary>
                      <div className="grid-2 tight">
                        <div>
                          <h4>Measured</h4>
                          <ul>
                            {artifact.coverage_disclaimer.measured.map((m) => (
                              <li key={m}>{m}</li>
                            ))}
                          </ul>
                        </div>
                        <div>
                          <h4>Not measured</h4>
                          <ul>
                            {artifact.coverage_disclaimer.not_measured.map((m) => (
                              <li key={m}>{m}</li>
                            ))}
                          </ul>
                        </div>
                      </div>
                    </details>
                  )}
                </Panel>
              </div>
            )}
            {tab === "findings" &&
              (focus.artifactLoading ? (
                <Spinner label={`Reading the ${plural(check?.violations_count ?? 0, "finding")} of this run…`} />
              ) : artifact ? (
                <Panel className="findings-panel">
                  {triage.errors.map((e) => (
                    <ErrorText key={e} error={e} />
                  ))}
                  <FindingsTable
                    runId={focus.runId}
                    rows={triage.rows}
                    artifact={artifact}
                    evidence={triage.evidence}
                    hasDelta={triage.delta !== null}
                    onWaive={(row) => waive(row.finding)}
                    onWaiveMany={setBulkRows}
                    openKey={reveal?.key ?? params.finding ?? null}
                    openSeq={reveal?.seq}
                    onOpenChange={(key) => linkTo("check", key ? { run: focus.runId, finding: key } : { run: focus.runId })}
                  />
                </Panel>
              ) : (
                <Empty>The stored run could not be read, so its findings cannot be shown.</Empty>
              ))}
            {tab === "trace" && (
              <Panel title="Decision trace">
                {steps ? (
                  <DecisionTrace steps={steps} level={traceLevel} onLevel={setTraceLevel} />
                ) : check ? (
                  <>
                    <p className="muted small">The run's trace file could not be read; this is the summary the check answered.</p>
                    <TraceList trace={check.decision_trace ?? []} />
                  </>
                ) : (
                  <Empty>
                    No decision trace is kept for this run (<Mono>.tarven/audit/{focus.runId}_decision_trace.json</Mono> is
                    missing), so what the gate decided cannot be shown.
                  </Empty>
                )}
              </Panel>
            )}
            {tab === "changes" && (
              <Panel title="Changes since the previous run">
                {check?.delta ? (
                  <DeltaView delta={check.delta} />
                ) : check ? (
                  <Empty>
                    This check was not compared with the previous run. Turn on “Compare with the previous run”, or compare any two
                    runs in the History.
                  </Empty>
                ) : (
                  <Empty>Compare stored runs in the History.</Empty>
                )}
              </Panel>
            )}
          </div>
        </div>
      )}

      <BulkWaiverDialog
        rows={bulkRows}
        onClose={() => setBulkRows(null)}
        onCreated={() => {
          if (focus) setFocus({ ...focus, waiversChanged: true });
        }}
      />
      <WaiverDialog
        draft={waiverDraft}
        onClose={() => setWaiverDraft(null)}
        onCreated={() => {
          if (focus) setFocus({ ...focus, waiversChanged: true });
        }}
      />
    </div>
  );
}
