import { useEffect, useMemo, useState } from "react";
import type { ChangeCheckRequest, ChangeCheckResponse, ChangeRuleResult } from "../api/types";
import { useApp } from "../app-context";
import { saveNotice, saveText } from "../lib/bridge";
import { changeRows, countsText, type ChangeRow } from "../lib/changeReport";
import { useAction } from "../lib/useAction";
import { useLoad } from "../lib/useLoad";
import { RevisionPicker, type RevisionChoice } from "../components/RevisionPicker";
import { Empty, ErrorText, Mono, Panel, SeverityBadge, VerdictBadge } from "../components/ui";

function sideOf(choice: RevisionChoice, side: "old" | "new"): Partial<ChangeCheckRequest> {
  return choice.kind === "run" ? { [`${side}_run_id`]: choice.runId } : { [`${side}_folder`]: choice.folder.trim() };
}

function RuleFindings({ results }: { results: ChangeRuleResult[] }) {
  if (results.length === 0) return <Empty>No change rule fired.</Empty>;
  return (
    <table className="table compact change-findings">
      <thead>
        <tr>
          <th>Severity</th>
          <th>Rule</th>
          <th>Entity</th>
          <th>Message</th>
          <th>Recommended action</th>
        </tr>
      </thead>
      <tbody>
        {results.map((r, i) => (
          <tr key={`${r.rule_id}-${r.entity_id}-${i}`} className={`sev-row-${r.severity}`}>
            <td>
              <SeverityBadge severity={r.severity} />
            </td>
            <td>
              <Mono>{r.rule_id}</Mono>
            </td>
            <td>
              <strong>{r.entity_id}</strong>
            </td>
            <td>{r.message}</td>
            <td>{r.recommended_action}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function ChangeTable({ title, noun, rows }: { title: string; noun: string; rows: ChangeRow[] }) {
  const counts = countsText(rows);
  return (
    <Panel title={`${title}${counts ? ` (${counts})` : ""}`}>
      {rows.length === 0 ? (
        <Empty>No {title.toLowerCase()} changed.</Empty>
      ) : (
        <table className="table compact change-table">
          <thead>
            <tr>
              <th>Change</th>
              <th>{noun}</th>
              <th>Old</th>
              <th>New</th>
              <th>Details</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={`${r.event.event_type}-${r.id}-${i}`} className={`change-${r.change.split(" ")[0]}`}>
                <td>{r.change}</td>
                <td>
                  <strong>{r.id}</strong>
                </td>
                <td>{r.old}</td>
                <td>{r.new}</td>
                <td>{r.details}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Panel>
  );
}

function ChangeReportView({ result }: { result: ChangeCheckResponse }) {
  const { projectRoot, notify } = useApp();
  const { report } = result;
  const findings = [...report.errors, ...report.warnings];
  const components = useMemo(() => changeRows(report, "component"), [report]);
  const fmeaRows = useMemo(() => changeRows(report, "fmea_row"), [report]);
  const exporting = useAction(
    async (kind: "json" | "md") => {
      const content = kind === "json" ? JSON.stringify(report, null, 2) : result.markdown;
      const filename = kind === "json" ? "change-report.json" : "change-report.md";
      const outcome = await saveText(content, filename, kind === "json" ? "application/json" : "text/markdown", projectRoot);
      const notice = saveNotice(outcome);
      notify(notice.kind, notice.text);
    },
    { onError: (message) => notify("error", `Export failed: ${message}`) },
  );
  return (
    <div className="change-report" aria-label="Change report">
      <Panel
        className="change-verdict"
        title={
          <>
            Change verdict <VerdictBadge verdict={report.verdict} large />
          </>
        }
        actions={
          <div className="button-group" role="group" aria-label="Export">
            <button type="button" onClick={() => void exporting.run("json")} disabled={exporting.busy}>
              Export JSON
            </button>
            <button type="button" onClick={() => void exporting.run("md")} disabled={exporting.busy}>
              Export Markdown
            </button>
          </div>
        }
      >
        <p>
          From <strong>{result.old.label}</strong> to <strong>{result.new.label}</strong>: {report.diff_summary.length}{" "}
          changes, {report.errors.length} errors, {report.warnings.length} warnings.
        </p>
        <RuleFindings results={findings} />
      </Panel>
      <ChangeTable title="Components" noun="Component" rows={components} />
      <ChangeTable title="FMEA rows" noun="Row" rows={fmeaRows} />
    </div>
  );
}

/** Two revisions of the design compared against the change rules. */
export function CompareView() {
  const { api, projectRoot, revision } = useApp();
  const history = useLoad(projectRoot ? () => api.history(projectRoot) : null, [api, projectRoot, revision]);
  const runs = history.data ?? [];
  const [oldSide, setOldSide] = useState<RevisionChoice>({ kind: "folder", folder: projectRoot, runId: "" });
  const [newSide, setNewSide] = useState<RevisionChoice>({ kind: "folder", folder: "", runId: "" });
  const [result, setResult] = useState<ChangeCheckResponse | null>(null);

  // A run is picked by default once the history is known.
  useEffect(() => {
    const newest = runs.at(-1)?.run_id ?? "";
    setOldSide((s) => (s.runId ? s : { ...s, runId: newest }));
    setNewSide((s) => (s.runId ? s : { ...s, runId: newest }));
  }, [runs]);
  useEffect(() => setResult(null), [projectRoot]);

  const comparing = useAction(async () => {
    for (const [label, side] of [["old", oldSide], ["new", newSide]] as const) {
      if (side.kind === "folder" && !side.folder.trim()) throw new Error(`Name the folder of the ${label} revision.`);
      if (side.kind === "run" && !side.runId) throw new Error(`Pick the run of the ${label} revision.`);
    }
    setResult(null);
    setResult(await api.changeCheck({ project_root: projectRoot, ...sideOf(oldSide, "old"), ...sideOf(newSide, "new") }));
  });

  return (
    <div className="view view-wide">
      <div className="view-head">
        <h1>Compare revisions</h1>
      </div>
      <Panel className="compare-panel">
        <form
          className="compare-form"
          onSubmit={(e) => {
            e.preventDefault();
            void comparing.run();
          }}
        >
          <p className="muted small">
            The BOM and FMEA of two revisions are compared and checked against the change rules. A folder names its
            inputs in its <Mono>.tarven.yml</Mono>; a filed run is compared with the files it checked, while they are still
            unchanged on disk.
          </p>
          <div className="revision-pair">
            <RevisionPicker legend="Old revision" name="old" value={oldSide} onChange={setOldSide} runs={runs} projectRoot={projectRoot} />
            <RevisionPicker legend="New revision" name="new" value={newSide} onChange={setNewSide} runs={runs} projectRoot={projectRoot} />
          </div>
          <button type="submit" className="primary" disabled={comparing.busy}>
            {comparing.busy ? "Comparing…" : "Compare"}
          </button>
        </form>
        <ErrorText error={comparing.error ?? history.error} />
      </Panel>
      {result && <ChangeReportView result={result} />}
    </div>
  );
}
