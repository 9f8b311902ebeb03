import type { RunView } from "../../lib/runView";
import { Panel } from "../../components/ui";
import { BreakdownTable, SubScoreBars } from "../../components/ScoreParts";

/** Sub-scores, the counts behind them and what the score covers. */
export function SummaryTab({ run }: { run: RunView }) {
  const { summary, coverage } = run;
  return (
    <div className="grid-2">
      <Panel title="Sub-scores">
        <SubScoreBars subScores={run.subScores} pass={run.passThreshold} warn={run.warnThreshold} />
        {summary && (
          <dl className="facts inline-facts">
            <dt>Components</dt>
            <dd>{summary.total_components}</dd>
            <dt>Covered by FMEA</dt>
            <dd>{summary.covered_components}</dd>
            <dt>FMEA rows</dt>
            <dd>{summary.total_fmea_rows}</dd>
            <dt>Errors / warnings</dt>
            <dd>
              {summary.errors} / {summary.warnings}
            </dd>
          </dl>
        )}
      </Panel>
      <Panel title="Score breakdown">
        <BreakdownTable breakdown={run.breakdown} />
        {coverage && (
          <details className="disclaimer">
            <summary>What the score covers</summary>
            <div className="grid-2 tight">
              <div>
                <h4>Measured</h4>
                <ul>
                  {coverage.measured.map((m) => (
                    <li key={m}>{m}</li>
                  ))}
                </ul>
              </div>
              <div>
                <h4>Not measured</h4>
                <ul>
                  {coverage.not_measured.map((m) => (
                    <li key={m}>{m}</li>
                  ))}
                </ul>
              </div>
            </div>
          </details>
        )}
      </Panel>
    </div>
  );
}
