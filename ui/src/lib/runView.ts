// One shape for a run on screen, whichever way it arrived: a fresh check's
// answer (verdict and delta at once, findings later), a stored artifact with
// its record, or both. The rule of which source wins lives here only.
import type {
  BreakdownEntry,
  CheckResponse,
  Delta,
  RunArtifact,
  RunRecord,
  SignoffSummary,
  SubScore,
  TraceStep,
  Violation,
} from "../api/types";

/** What the scoring uses when a run's thresholds cannot be read. */
export const DEFAULT_PASS_THRESHOLD = 85;
export const DEFAULT_WARN_THRESHOLD = 60;

export interface RunSources {
  runId: string;
  check?: CheckResponse | null;
  artifact?: RunArtifact | null;
  record?: RunRecord | null;
}

export interface RunView {
  runId: string;
  /** Whether the check's own answer is at hand, not only the stored run. */
  fromCheck: boolean;
  timestamp: string | null;
  score: number | null;
  scoreVerdict: string | null;
  /** What the gate decided; null when neither the answer nor the record says. */
  decidedVerdict: string | null;
  passThreshold: number;
  warnThreshold: number;
  findings: Violation[];
  /** The findings read, or while none are, the count the check answered. */
  findingsCount: number;
  errorCount: number;
  /** The sign-off the stored record names; a later one is read apart. */
  signoff: SignoffSummary | null;
  /** The full trace steps of the stored record. */
  steps: TraceStep[] | null;
  /** The summary lines the check answered, for when the steps are missing. */
  traceLines: string[];
  /** Only a check compared with the run before it brings one. */
  delta: Delta | null;
  subScores: SubScore[];
  breakdown: BreakdownEntry[];
  summary: RunArtifact["summary"] | null;
  coverage: RunArtifact["coverage_disclaimer"] | null;
  /** The name the run's configuration gives the project; null when unnamed. */
  projectName: string | null;
}

export function runView({ runId, check = null, artifact = null, record = null }: RunSources): RunView {
  const findings = artifact?.violations ?? [];
  return {
    runId,
    fromCheck: check !== null,
    timestamp: artifact?.timestamp || null,
    score: check?.score ?? artifact?.score ?? artifact?.result?.score ?? null,
    scoreVerdict: check?.verdict ?? artifact?.result?.verdict ?? null,
    decidedVerdict: check?.gate_verdict?.verdict ?? record?.gate_verdict ?? null,
    passThreshold: artifact?.result?.pass_threshold ?? DEFAULT_PASS_THRESHOLD,
    warnThreshold: artifact?.result?.warn_threshold ?? DEFAULT_WARN_THRESHOLD,
    findings,
    findingsCount: findings.length || (check?.violations_count ?? 0),
    errorCount: findings.filter((v) => v.severity === "error").length,
    signoff: record?.signoff ?? null,
    steps: record?.decision_trace ?? null,
    traceLines: check?.decision_trace ?? [],
    delta: check?.delta ?? null,
    subScores: artifact?.sub_scores ?? [],
    breakdown: artifact?.score_breakdown ?? [],
    summary: artifact?.summary ?? null,
    coverage: artifact?.coverage_disclaimer ?? null,
    projectName: artifact?.project?.name || null,
  };
}
