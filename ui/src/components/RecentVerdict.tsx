import { useApp } from "../app-context";
import type { RunSummary } from "../api/types";
import { useLoad } from "../lib/useLoad";
import { VerdictBadge } from "./ui";

/** The decided verdict of a run when the history knows it, else the score-based one. */
export function decidedVerdict(run: RunSummary): { verdict: string; decided: boolean } {
  const gate = (run as { gate_verdict?: unknown }).gate_verdict;
  const text = typeof gate === "string" ? gate : gate && typeof gate === "object" ? (gate as { verdict?: unknown }).verdict : null;
  return typeof text === "string" && text ? { verdict: text, decided: true } : { verdict: run.verdict, decided: false };
}

/** The last run's verdict of a recently opened project; reads its history only. */
export function RecentVerdict({ root }: { root: string }) {
  const { api, revision } = useApp();
  const history = useLoad(() => api.history(root), [api, root, revision]);
  if (history.error) {
    const gone = history.error.startsWith("Project root does not exist");
    return (
      <span className="muted small" title={history.error}>
        {gone ? "folder missing" : "history not readable"}
      </span>
    );
  }
  const runs = history.data;
  if (!runs) return null;
  if (runs.length === 0) return <span className="muted small">no runs</span>;
  const last = runs.reduce((a, b) => (b.timestamp > a.timestamp ? b : a));
  const { verdict, decided } = decidedVerdict(last);
  return (
    <span className="recent-verdict" title={decided ? `Decided verdict of ${last.run_id}` : `Score-based verdict of ${last.run_id}`}>
      <VerdictBadge verdict={verdict} /> <span className="muted small">{last.score}</span>
    </span>
  );
}
