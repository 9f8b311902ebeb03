import type { WatchFinding, WatchRun } from "../api/types";
import { formatTimestamp } from "../lib/format";
import { changeSummary } from "../lib/watch";
import { useWatch } from "../lib/watchContext";
import { ErrorText, Mono, SeverityBadge, VerdictBadge } from "./ui";

/** The "Watch inputs" switch of the check page. */
export function WatchSwitch() {
  const watch = useWatch();
  return (
    <label className="watch-switch" title="Check again whenever .tarven.yml or an input changes on disk">
      <input
        type="checkbox"
        role="switch"
        name="watch_inputs"
        checked={watch.on}
        aria-checked={watch.on}
        onChange={(e) => watch.setOn(e.target.checked)}
      />
      <span>Watch inputs</span>
    </label>
  );
}

function FindingList({ title, findings, kind }: { title: string; findings: WatchFinding[]; kind: "new" | "resolved" }) {
  if (findings.length === 0) return null;
  return (
    <div className={`watch-findings watch-${kind}`}>
      <h3>{title}</h3>
      <ul>
        {findings.map((f) => (
          <li key={f.finding_key} className={`watch-finding watch-finding-${kind}`}>
            <SeverityBadge severity={f.severity} /> <Mono>{f.check_id}</Mono> <strong>{f.entity_id}</strong> {f.message}
          </li>
        ))}
      </ul>
    </div>
  );
}

function LatestRun({ run }: { run: WatchRun }) {
  return (
    <div className={`watch-run${run.error ? " watch-run-failed" : ""}`} data-seq={run.seq}>
      <p className="watch-run-head">
        <span className="muted">{formatTimestamp(run.timestamp)}</span>{" "}
        {run.error ? (
          <strong>Check failed</strong>
        ) : (
          <>
            <VerdictBadge verdict={run.verdict} /> score {run.score} · <Mono>{run.run_id}</Mono> · {changeSummary(run)}
          </>
        )}
        {run.changed.length > 0 && <span className="muted"> after a change of {run.changed.join(", ")}</span>}
      </p>
      {run.error && <ErrorText error={run.error} />}
      <FindingList title="New findings" findings={run.new_findings} kind="new" />
      <FindingList title="Resolved findings" findings={run.resolved_findings} kind="resolved" />
    </div>
  );
}

/** What the watch follows and the check it made last. */
export function WatchPanel() {
  const watch = useWatch();
  if (!watch.on) return null;
  const latest = watch.runs.at(-1);
  return (
    <section className="panel watch-panel" aria-label="Watch inputs" aria-live="polite">
      <div className="panel-body">
        <p className="muted small">
          {watch.watching ? (
            <>
              Watching {watch.files.join(", ")}. Each save is checked; a save that changes no file's content files no run.
            </>
          ) : (
            "Starting the watch…"
          )}
        </p>
        {watch.configError && <ErrorText error={`The configuration could not be read: ${watch.configError}`} />}
        <ErrorText error={watch.error} />
        {latest ? <LatestRun run={latest} /> : watch.watching && <p className="muted">Waiting for a change of the inputs.</p>}
      </div>
    </section>
  );
}
