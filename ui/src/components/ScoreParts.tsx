import type { BreakdownEntry, SubScore } from "../api/types";
import { scoreTone } from "../lib/format";
import { Empty } from "./ui";

/** The three category sub-scores as horizontal bars on a 0-100 scale. */
export function SubScoreBars({ subScores, pass, warn }: { subScores: SubScore[]; pass: number; warn: number }) {
  if (subScores.length === 0) return <Empty>No sub-scores recorded.</Empty>;
  return (
    <ul className="bars" aria-label="Sub-scores">
      {subScores.map((s) => (
        <li key={s.category} className="bar-row">
          <span className="bar-label">{s.category}</span>
          <span
            className="bar-track"
            role="meter"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={s.score}
            aria-label={`${s.category} sub-score`}
          >
            <span className={`bar-fill tone-${scoreTone(s.score, pass, warn)}`} style={{ width: `${Math.max(0, Math.min(100, s.score))}%` }} />
            <span className="bar-mark" style={{ left: `${warn}%` }} aria-hidden="true" />
            <span className="bar-mark" style={{ left: `${pass}%` }} aria-hidden="true" />
          </span>
          <span className="bar-value">{s.score}</span>
          <span className="bar-note muted small">
            −{s.actual_deduction} · {s.violation_count} finding{s.violation_count === 1 ? "" : "s"}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function BreakdownTable({ breakdown }: { breakdown: BreakdownEntry[] }) {
  if (breakdown.length === 0) return <Empty>Nothing was deducted.</Empty>;
  const total = breakdown.reduce((sum, b) => sum + b.deducted, 0);
  return (
    <table className="table compact">
      <thead>
        <tr>
          <th scope="col">Check</th>
          <th scope="col" className="num">Findings</th>
          <th scope="col" className="num">Weight</th>
          <th scope="col" className="num">Deducted</th>
        </tr>
      </thead>
      <tbody>
        {breakdown.map((b) => (
          <tr key={b.check_id}>
            <td className="mono">{b.check_id}</td>
            <td className="num">{b.count}</td>
            <td className="num">{b.weight}</td>
            <td className="num">−{b.deducted}</td>
          </tr>
        ))}
      </tbody>
      <tfoot>
        <tr>
          <th scope="row" colSpan={3}>
            Total deduction
          </th>
          <td className="num">−{total}</td>
        </tr>
      </tfoot>
    </table>
  );
}

/** The decision trace in its summary form, one line per step. */
export function TraceList({ trace }: { trace: string[] }) {
  if (trace.length === 0) return <Empty>The trace has no steps.</Empty>;
  return (
    <ol className="trace">
      {trace.map((line, i) => {
        const applied = line.endsWith(" [APPLIED]");
        const text = applied ? line.slice(0, -" [APPLIED]".length) : line;
        const colon = text.indexOf(": ");
        const step = colon > 0 ? text.slice(0, colon) : text;
        const description = colon > 0 ? text.slice(colon + 2) : "";
        return (
          <li key={i} className={applied ? "applied" : ""}>
            <span className="trace-step mono">{step}</span>
            <span className="trace-desc">{description}</span>
            {applied && <span className="badge tone-conditional small">applied</span>}
          </li>
        );
      })}
    </ol>
  );
}
