import { useEffect, useMemo, useReducer, useState } from "react";
import { useApp, type CheckOptions } from "../app-context";
import { loadCheckOptions, saveCheckOptions } from "../lib/options";
import { useLoad } from "../lib/useLoad";
import { useTriage } from "../lib/useTriage";
import { blockingReasons } from "../lib/record";
import { runView } from "../lib/runView";
import { WaiverDialog } from "../components/WaiverDialog";
import { BulkWaiverDialog } from "../components/BulkWaiverDialog";
import { ExportButtons } from "../components/Exports";
import { PacketExport } from "../components/PacketExport";
import { ReviewFlags } from "../components/ReviewFlags";
import { checkPageReducer, initialCheckPage, type Tab } from "./check/checkPage";
import { CheckToolbar } from "./check/CheckToolbar";
import { ResultBanners, StaleRunBanner } from "./check/ResultBanners";
import { VerdictStrip } from "./check/VerdictStrip";
import { ResultTabs } from "./check/ResultTabs";
import { SummaryTab } from "./check/SummaryTab";
import { FindingsTab } from "./check/FindingsTab";
import { TraceTab } from "./check/TraceTab";
import { ChangesTab } from "./check/ChangesTab";
import { WatchPanel, WatchSwitch } from "../components/WatchPanel";

export function CheckView({ params = {} }: { params?: Record<string, string> }) {
  const { api, projectRoot, revision, focus, setFocus, runCheck, checkRunning, checkStartedAt, checkError, navigate, linkTo } = useApp();
  const [options, setOptions] = useState<CheckOptions>(() => loadCheckOptions());
  const [page, dispatch] = useReducer(checkPageReducer, undefined, () =>
    initialCheckPage({ linkedFinding: params.finding, traceLevel: loadCheckOptions().trace_detail }),
  );
  useEffect(() => {
    if (params.finding) dispatch({ type: "tab", tab: "findings" });
  }, [params.finding]);

  function updateOptions(patch: Partial<CheckOptions>) {
    const next = { ...options, ...patch };
    setOptions(next);
    saveCheckOptions(next);
  }

  async function start() {
    if (await runCheck(options)) dispatch({ type: "tab", tab: "summary" });
  }

  const run = useMemo(() => (focus ? runView(focus) : null), [focus]);
  // The sign-off fields of a check are as of the check; a decision recorded
  // since then is read back here.
  const needsSignoff = run?.decidedVerdict === "CONDITIONAL";
  const signoff = useLoad(
    needsSignoff && focus ? () => api.signoffStatus(projectRoot, focus.runId) : null,
    [api, projectRoot, focus?.runId, needsSignoff, revision],
  );
  const latestSignoff = signoff.data?.signoff ?? run?.signoff ?? null;
  const triage = useTriage(api, projectRoot, focus, revision);
  const reasons = useMemo(
    () =>
      run?.steps
        ? blockingReasons({
            steps: run.steps,
            violations: run.findings,
            waivers: triage.waivers,
            score: run.score ?? 0,
            passThreshold: run.passThreshold,
            warnThreshold: run.warnThreshold,
            signoff: latestSignoff,
          })
        : [],
    [run, triage.waivers, latestSignoff],
  );
  const markWaiversChanged = () => {
    if (focus) setFocus({ ...focus, waiversChanged: true });
  };

  return (
    <div className="view view-wide">
      <div className="view-head">
        <h1>Check &amp; results</h1>
      </div>

      <CheckToolbar
        options={options}
        onOptions={updateOptions}
        onRun={() => void start()}
        startedAt={checkStartedAt}
        error={checkError}
        run={run}
        actions={<WatchSwitch />}
      />

      <WatchPanel />

      {checkError && run && <StaleRunBanner run={run} />}

      {focus && run && (
        <div className={`results${checkRunning ? " busy" : ""}${checkError ? " stale" : ""}`} aria-busy={checkRunning}>
          <ResultBanners
            waiversChanged={focus.waiversChanged}
            needsSignoff={needsSignoff}
            signoff={latestSignoff}
            signoffError={signoff.error}
            running={checkRunning}
            onRunAgain={() => void start()}
            onSignoff={() => navigate("signoff", { run: focus.runId })}
          />

          <VerdictStrip
            run={run}
            signoff={latestSignoff}
            needsSignoff={needsSignoff}
            reasons={reasons}
            onReveal={(v) => dispatch({ type: "reveal", key: v.finding_key, seq: Date.now() })}
            actions={
              <>
                <ExportButtons runId={focus.runId} artifact={focus.artifact} csvContext={{ waivers: triage.waivers, delta: triage.delta }} />
                <PacketExport runId={focus.runId} />
              </>
            }
          />
          <ReviewFlags
            signedInputs={focus.check?.signed_inputs_changed ?? focus.record?.signed_inputs_changed}
            changedEvidence={focus.check?.waived_evidence_changed ?? focus.record?.waived_evidence_changed}
          />

          <ResultTabs
            tab={page.tab}
            labels={{
              summary: "Summary",
              findings: `Findings (${run.findings.length})`,
              trace: "Decision trace",
              changes: run.delta ? `Changes (${run.delta.new_count} new)` : "Changes",
            }}
            onTab={(tab: Tab) => dispatch({ type: "tab", tab })}
          />

          <div role="tabpanel" id={`tabpanel-${page.tab}`} aria-labelledby={`tab-${page.tab}`} className="tabpanel">
            {page.tab === "summary" && <SummaryTab run={run} />}
            {page.tab === "findings" && (
              <FindingsTab
                runId={focus.runId}
                artifact={focus.artifact}
                loading={Boolean(focus.artifactLoading)}
                expected={run.findingsCount}
                triage={triage}
                openKey={page.reveal?.key ?? params.finding ?? null}
                openSeq={page.reveal?.seq}
                onWaive={(row) => dispatch({ type: "waive", finding: row.finding, findings: run.findings })}
                onWaiveMany={(rows) => dispatch({ type: "waive-many", rows })}
                onOpenChange={(key) => linkTo("check", key ? { run: focus.runId, finding: key } : { run: focus.runId })}
              />
            )}
            {page.tab === "trace" && (
              <TraceTab run={run} level={page.traceLevel} onLevel={(level) => dispatch({ type: "trace-level", level })} />
            )}
            {page.tab === "changes" && <ChangesTab run={run} />}
          </div>
        </div>
      )}

      <BulkWaiverDialog rows={page.bulkRows} onClose={() => dispatch({ type: "bulk-closed" })} onCreated={markWaiversChanged} />
      <WaiverDialog draft={page.waiverDraft} onClose={() => dispatch({ type: "waiver-closed" })} onCreated={markWaiversChanged} />
    </div>
  );
}
