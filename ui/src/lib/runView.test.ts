import { describe, expect, it } from "vitest";
import type { CheckResponse, RunArtifact, RunRecord } from "../api/types";
import { violation } from "../testing/violation";
import { runView, type RunSources, type RunView } from "./runView";

const RUN = "run-20260301-100000-abc123";

const finding = (check_id: string, severity: string) => violation({ check_id, severity, entity_id: "R7", finding_key: `${check_id}-${severity}` });

const check: CheckResponse = {
  run_id: RUN,
  score: 64,
  verdict: "FAIL",
  gate_verdict: {
    verdict: "CONDITIONAL",
    requires_human_signoff: true,
    signoff_status: "PENDING",
    approval_state: "PENDING",
    rationale: "",
  },
  delta: {
    base_run_id: "run-0",
    current_run_id: RUN,
    new_count: 1,
    resolved_count: 0,
    persistent_count: 0,
    new_findings: [],
    resolved_findings: [],
    persistent_findings: [],
  },
  violations_count: 3,
  decision_trace: ["policy: CONDITIONAL"],
};

// Scores and thresholds differ from the check's on purpose, to show which source wins.
const artifact = {
  run_id: RUN,
  timestamp: "2026-03-01T10:00:00+00:00",
  project: { name: "power-stage", project_id: "P", baseline_id: null, change_id: null },
  result: { score: 70, verdict: "WARN", pass_threshold: 90, warn_threshold: 50 },
  score: 71,
  violations: [finding("COVERAGE_GAP", "error"), finding("ORPHAN_FMEA", "warning")],
  sub_scores: [{ category: "completeness", score: 85, max_deduction: 390, actual_deduction: 15, violation_count: 1 }],
  score_breakdown: [],
  summary: { total_components: 12, covered_components: 11, total_fmea_rows: 14, errors: 1, warnings: 1 },
  coverage_disclaimer: { measured: ["coverage"], not_measured: ["tests"] },
} as unknown as RunArtifact;

const signoff = { signoff_id: "S-1", decision: "approved", state: "pending", reviewer: "q.lead", timestamp: "t" };
const record: RunRecord = { gate_verdict: "PASS", signoff, decision_trace: [] };

type Expected = Pick<
  RunView,
  | "fromCheck"
  | "timestamp"
  | "score"
  | "scoreVerdict"
  | "decidedVerdict"
  | "passThreshold"
  | "warnThreshold"
  | "findingsCount"
  | "errorCount"
  | "signoff"
  | "projectName"
>;

describe("runView", () => {
  const cases: [string, RunSources, Expected][] = [
    [
      "a check answer whose stored run is not read yet",
      { runId: RUN, check },
      {
        fromCheck: true,
        timestamp: null,
        score: 64,
        scoreVerdict: "FAIL",
        decidedVerdict: "CONDITIONAL",
        passThreshold: 85,
        warnThreshold: 60,
        findingsCount: 3,
        errorCount: 0,
        signoff: null,
        projectName: null,
      },
    ],
    [
      "a stored run with its record",
      { runId: RUN, artifact, record },
      {
        fromCheck: false,
        timestamp: "2026-03-01T10:00:00+00:00",
        score: 71,
        scoreVerdict: "WARN",
        decidedVerdict: "PASS",
        passThreshold: 90,
        warnThreshold: 50,
        findingsCount: 2,
        errorCount: 1,
        signoff,
        projectName: "power-stage",
      },
    ],
    [
      "a check answer and its stored run: the answer's verdicts, the stored findings",
      { runId: RUN, check, artifact, record },
      {
        fromCheck: true,
        timestamp: "2026-03-01T10:00:00+00:00",
        score: 64,
        scoreVerdict: "FAIL",
        decidedVerdict: "CONDITIONAL",
        passThreshold: 90,
        warnThreshold: 50,
        findingsCount: 2,
        errorCount: 1,
        signoff,
        projectName: "power-stage",
      },
    ],
    [
      "a stored run without a record or a top-level score",
      { runId: RUN, artifact: { ...artifact, score: undefined, project: { ...artifact.project, name: "" } } as unknown as RunArtifact },
      {
        fromCheck: false,
        timestamp: "2026-03-01T10:00:00+00:00",
        score: 70,
        scoreVerdict: "WARN",
        decidedVerdict: null,
        passThreshold: 90,
        warnThreshold: 50,
        findingsCount: 2,
        errorCount: 1,
        signoff: null,
        projectName: null,
      },
    ],
  ];
  it.each(cases)("%s", (_, sources, expected) => {
    const view = runView(sources);
    expect(view).toMatchObject(expected);
  });

  it("takes the delta and trace lines from the answer only", () => {
    expect(runView({ runId: RUN, check, artifact }).delta?.new_count).toBe(1);
    expect(runView({ runId: RUN, check }).traceLines).toEqual(["policy: CONDITIONAL"]);
    const stored = runView({ runId: RUN, artifact, record });
    expect([stored.delta, stored.traceLines, stored.steps]).toEqual([null, [], []]);
  });
});
