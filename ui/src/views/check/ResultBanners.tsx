import type { SignoffSummary } from "../../api/types";
import { formatTimestamp } from "../../lib/format";
import { signoffPhrase } from "../../lib/record";
import type { RunView } from "../../lib/runView";
import { ErrorText, Mono } from "../../components/ui";

/** Shown over the results when the last check failed: they are the earlier run's. */
export function StaleRunBanner({ run }: { run: RunView }) {
  return (
    <div className="banner banner-stale" role="status">
      <span>
        <strong>This check failed, so it has no result.</strong> What follows is the earlier run <Mono>{run.runId}</Mono>
        {run.timestamp ? ` of ${formatTimestamp(run.timestamp)}` : ""}, not this check.
      </span>
    </div>
  );
}

/** What the reviewer should do next about the run: check again after new
 *  waivers, or sign it off. */
export function ResultBanners({
  waiversChanged,
  needsSignoff,
  signoff,
  signoffError,
  running,
  onRunAgain,
  onSignoff,
}: {
  waiversChanged: boolean;
  needsSignoff: boolean;
  signoff: SignoffSummary | null;
  signoffError: string | null;
  running: boolean;
  onRunAgain: () => void;
  onSignoff: () => void;
}) {
  return (
    <>
      {waiversChanged && (
        <div className="banner banner-info" role="status">
          <span>Waivers were recorded after this run. Run the check again to see their effect on the verdict.</span>
          <button type="button" className="primary" onClick={onRunAgain} disabled={running}>
            Run check again
          </button>
        </div>
      )}
      {needsSignoff && (
        <div className="banner banner-conditional" role="status">
          {signoff ? (
            <span>
              Signed off: <strong>{signoffPhrase(signoff)}</strong>, {formatTimestamp(signoff.timestamp)}.
            </span>
          ) : (
            <span>Blocking findings are waived: this run needs a human sign-off before it passes the gate.</span>
          )}
          <button type="button" onClick={onSignoff}>
            {signoff ? "Open sign-off" : "Go to sign-off"}
          </button>
        </div>
      )}
      {signoffError && <ErrorText error={`Could not read the sign-off of this run: ${signoffError}`} />}
    </>
  );
}
