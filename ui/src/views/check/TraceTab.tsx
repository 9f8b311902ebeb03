import type { TraceLevel } from "../../lib/record";
import type { RunView } from "../../lib/runView";
import { Empty, Mono, Panel } from "../../components/ui";
import { TraceList } from "../../components/ScoreParts";
import { DecisionTrace } from "../../components/DecisionTrace";

/** The run's decision trace from its record, else the lines the check answered. */
export function TraceTab({ run, level, onLevel }: { run: RunView; level: TraceLevel; onLevel: (level: TraceLevel) => void }) {
  return (
    <Panel title="Decision trace">
      {run.steps ? (
        <DecisionTrace steps={run.steps} level={level} onLevel={onLevel} />
      ) : run.fromCheck ? (
        <>
          <p className="muted small">The run's trace file could not be read; this is the summary the check answered.</p>
          <TraceList trace={run.traceLines} />
        </>
      ) : (
        <Empty>
          No decision trace is kept for this run (<Mono>.tarven/audit/{run.runId}_decision_trace.json</Mono> is missing), so
          what the gate decided cannot be shown.
        </Empty>
      )}
    </Panel>
  );
}
