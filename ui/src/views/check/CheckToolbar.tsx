import { useEffect, useState, type ReactNode } from "react";
import type { CheckOptions } from "../../app-context";
import { formatElapsed, formatTimestamp } from "../../lib/format";
import type { RunView } from "../../lib/runView";
import { CheckboxField, ErrorText, Mono, Panel, SelectField } from "../../components/ui";

type Switch = "compare_latest" | "strict_no_waiver" | "strict_version";

const SWITCHES: { name: Switch; label: string; hint: string }[] = [
  { name: "compare_latest", label: "Compare with the previous run", hint: "New, resolved and persistent findings." },
  { name: "strict_no_waiver", label: "Ignore waivers", hint: "Every error blocks, waived or not." },
  { name: "strict_version", label: "Strict schema version", hint: "PASS against another schema becomes WARN." },
];

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, []);
  return <>{formatElapsed(now - since)}</>;
}

/** The top of the check page: the Run check button with the page's other
 *  actions beside it, the check options, and what the page shows right now. */
export function CheckToolbar({
  options,
  onOptions,
  onRun,
  startedAt,
  error,
  run,
  actions,
}: {
  options: CheckOptions;
  onOptions: (patch: Partial<CheckOptions>) => void;
  onRun: () => void;
  /** When the running check started; null while none runs. */
  startedAt: number | null;
  error: string | null;
  run: RunView | null;
  /** Further page actions, shown after the Run check button. */
  actions?: ReactNode;
}) {
  const running = startedAt !== null;
  return (
    <Panel className="check-panel">
      <form
        className="check-form"
        onSubmit={(e) => {
          e.preventDefault();
          onRun();
        }}
      >
        <div className="check-run">
          <button type="submit" className="primary large" disabled={running}>
            {running ? "Checking…" : "Run check"}
          </button>
          {actions}
        </div>
        <fieldset className="check-options" disabled={running}>
          <legend className="sr-only">Check options</legend>
          {SWITCHES.map((o) => (
            <CheckboxField
              key={o.name}
              label={o.label}
              name={o.name}
              checked={options[o.name]}
              onChange={(v) => onOptions({ [o.name]: v })}
              hint={o.hint}
            />
          ))}
          <SelectField
            label="Decision trace"
            name="trace_detail"
            value={options.trace_detail}
            onChange={(v) => onOptions({ trace_detail: v as CheckOptions["trace_detail"] })}
            options={[
              { value: "summary", label: "Summary" },
              { value: "standard", label: "Standard" },
              { value: "detailed", label: "Detailed" },
            ]}
          />
        </fieldset>
      </form>
      {/* Always present, so the page does not jump when a check starts. */}
      <div className={`status-line${running ? " running" : ""}`} aria-live="polite">
        {startedAt !== null ? (
          <>
            <span className="progress" aria-hidden="true">
              <span className="progress-bar" />
            </span>
            <span role="status">
              Reading inputs, running the checks and scoring… <strong><Elapsed since={startedAt} /></strong>
            </span>
          </>
        ) : error ? null : run ? (
          <span className="muted">
            Showing run <Mono>{run.runId}</Mono>
            {run.timestamp ? ` of ${formatTimestamp(run.timestamp)}` : ""}
            {run.fromCheck ? "" : " (stored run)"}
          </span>
        ) : (
          <span className="muted">No run yet. Run the first check of this project.</span>
        )}
      </div>
      <ErrorText error={error} />
    </Panel>
  );
}
