import type { ReactNode } from "react";
import type { SignoffSummary, Violation } from "../../api/types";
import { plural } from "../../lib/format";
import { verdictView, type BlockingReason } from "../../lib/record";
import type { RunView } from "../../lib/runView";
import { StateBadge, VerdictBadge } from "../../components/ui";
import { BlockingReasons } from "../../components/BlockingReasons";

/** What the gate decided for the run, the facts behind it and why it blocks. */
export function VerdictStrip({
  run,
  signoff,
  needsSignoff,
  reasons,
  onReveal,
  actions,
}: {
  run: RunView;
  /** The latest sign-off, read back since the check. */
  signoff: SignoffSummary | null;
  needsSignoff: boolean;
  reasons: BlockingReason[];
  onReveal: (finding: Violation) => void;
  /** Actions on this run (exports and the like). */
  actions: ReactNode;
}) {
  const view = verdictView({
    verdict: run.scoreVerdict ?? "—",
    score: run.score ?? 0,
    gate_verdict: run.decidedVerdict,
    signoff,
  });
  return (
    <section className="verdict-strip" aria-label="Verdict">
      <div className="verdict-main">
        <span className="kicker">Gate verdict</span>
        <VerdictBadge verdict={view.verdict} large />
        <span className="verdict-detail small">{view.detail}</span>
      </div>
      <div className="verdict-score">
        <span className="kicker">Score</span>
        <span className="score-number">
          {run.score ?? "—"}
          <span className="score-of">/100</span>
        </span>
      </div>
      <dl className="verdict-facts">
        <div>
          <dt className="kicker">Score-based verdict</dt>
          <dd>
            <VerdictBadge verdict={run.scoreVerdict} />
          </dd>
        </div>
        <div>
          <dt className="kicker">Sign-off</dt>
          <dd>
            {signoff ? (
              <>
                <StateBadge state={signoff.decision} />
                <span className="muted small"> by {signoff.reviewer}</span>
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
            {plural(run.findingsCount, "finding")}, {plural(run.errorCount, "error")}
          </dd>
        </div>
        <div>
          <dt className="kicker">Thresholds</dt>
          <dd>
            pass ≥ {run.passThreshold}, warn ≥ {run.warnThreshold}
          </dd>
        </div>
      </dl>
      <div className="verdict-actions">{actions}</div>
      <BlockingReasons reasons={reasons} onReveal={onReveal} />
    </section>
  );
}
