import type { TraceStep } from "../api/types";
import { formatValue } from "../lib/format";
import { keyOutputs, matchedWaivers, traceSummary, type TraceLevel } from "../lib/record";
import { Empty, Mono } from "./ui";

const LEVELS: { value: TraceLevel; label: string; hint: string }[] = [
  { value: "summary", label: "Summary", hint: "one line per step" },
  { value: "standard", label: "Standard", hint: "with reasons, counts and matched waivers" },
  { value: "detailed", label: "Detailed", hint: "every input and output" },
];

function StateTable({ title, entries }: { title: string; entries: [string, unknown][] }) {
  if (entries.length === 0) return null;
  return (
    <div className="trace-state">
      <span className="kicker">{title}</span>
      <dl>
        {entries.map(([key, value]) => (
          <div key={key}>
            <dt className="mono">{key}</dt>
            <dd className="mono wrap">{formatValue(value)}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

/** The run's decision trace, step by step, at the level the reviewer picks. */
export function DecisionTrace({
  steps,
  level,
  onLevel,
}: {
  steps: TraceStep[];
  level: TraceLevel;
  onLevel: (level: TraceLevel) => void;
}) {
  return (
    <div className="decision-trace">
      <div className="segmented" role="radiogroup" aria-label="Trace detail">
        {LEVELS.map((l) => (
          <label key={l.value} className={`segment${level === l.value ? " checked" : ""}`} title={l.hint}>
            <input type="radio" name="trace-level" value={l.value} checked={level === l.value} onChange={() => onLevel(l.value)} />
            {l.label}
          </label>
        ))}
      </div>
      {steps.length === 0 ? (
        <Empty>The trace has no steps.</Empty>
      ) : level === "summary" ? (
        <ol className="trace">
          {traceSummary(steps).map((line, i) => (
            <li key={i} className={steps[i].applied ? "applied" : ""}>
              <span className="trace-desc mono">{line}</span>
            </li>
          ))}
        </ol>
      ) : (
        <ol className="trace trace-steps">
          {steps.map((s, i) => {
            const matched = matchedWaivers(s);
            return (
              <li key={i} className={s.applied ? "applied" : ""}>
                <div className="trace-head">
                  <span className="trace-step mono">{s.step}</span>
                  <span className="trace-desc">{s.description}</span>
                  {s.applied && <span className="badge tone-conditional small">applied</span>}
                </div>
                {level === "standard" ? (
                  <StateTable title="Outcome" entries={keyOutputs(s)} />
                ) : (
                  <div className="grid-2 tight">
                    <StateTable title="Inputs" entries={Object.entries(s.input_state ?? {})} />
                    <StateTable title="Outputs" entries={Object.entries(s.output_state ?? {})} />
                  </div>
                )}
                {level === "standard" && matched.length > 0 && (
                  <p className="small">
                    Matched waivers:{" "}
                    {matched.map((id, j) => (
                      <span key={id}>
                        {j > 0 && ", "}
                        <Mono>{id}</Mono>
                      </span>
                    ))}
                  </p>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
