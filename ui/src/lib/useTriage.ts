// Everything the findings list of the run in focus needs, loaded and derived
// once per result: the list itself then only filters and sorts.
import { useMemo } from "react";
import type { Api } from "../api/client";
import type { Waiver } from "../api/types";
import type { FocusRun } from "../app-context";
import { buildEvidenceIndex, type EvidenceIndex } from "./evidence";
import { buildRows, countComments, deltaKeys, type DeltaKeys, type FindingRow } from "./triage";
import { useLoad } from "./useLoad";

// What the gate fails on when the project's configuration cannot be read.
const DEFAULT_FAIL_ON = ["SAFETY_NO_TEST", "COVERAGE_GAP"];

export interface Triage {
  rows: FindingRow[];
  evidence: EvidenceIndex;
  delta: DeltaKeys | null;
  /** The project's waivers of every state. */
  waivers: Waiver[];
  /** Problems reading the records the marks come from, for the view to show. */
  errors: string[];
}

export function useTriage(api: Api, projectRoot: string, focus: FocusRun | null, revision: number): Triage {
  const runId = focus?.runId ?? null;
  const findings = focus?.artifact?.violations;
  const checkDelta = focus?.check?.delta;
  // A check compared with the run before it brings the comparison along;
  // otherwise ask for it, which the history answers from the stored runs.
  const ownDelta = checkDelta && checkDelta.current_run_id === runId ? checkDelta : null;
  const waivers = useLoad(runId ? () => api.allWaivers(projectRoot) : null, [api, projectRoot, runId !== null, revision]);
  const rules = useLoad(runId ? () => api.rules(projectRoot) : null, [api, projectRoot, runId !== null]);
  const comments = useLoad(runId ? () => api.comments(projectRoot) : null, [api, projectRoot, runId !== null, revision]);
  const diff = useLoad(runId && !ownDelta ? () => api.diff({ project_root: projectRoot, run_id: runId }) : null, [api, projectRoot, runId, ownDelta === null]);

  const delta = useMemo(() => {
    const source = ownDelta ?? diff.data;
    return source ? deltaKeys(source) : null;
  }, [ownDelta, diff.data]);
  const failOn = useMemo(() => new Set(rules.data?.fail_on ?? DEFAULT_FAIL_ON), [rules.data]);
  const commentCounts = useMemo(() => countComments(comments.data ?? []), [comments.data]);
  const waiverList = useMemo(() => waivers.data ?? [], [waivers.data]);
  const rows = useMemo(
    // Expiry is judged as of the moment the waivers were read.
    () => buildRows(findings ?? [], { failOn, waivers: waiverList, now: Date.now(), delta, commentCounts }),
    [findings, failOn, waiverList, delta, commentCounts],
  );
  const evidence = useMemo(() => buildEvidenceIndex(findings ?? []), [findings]);
  const errors = [
    waivers.error && `Could not read the waivers: ${waivers.error}`,
    comments.error && `Could not read the comments: ${comments.error}`,
    diff.error && `Could not compare with the previous run: ${diff.error}`,
  ].filter((e): e is string => Boolean(e));
  return { rows, evidence, delta, waivers: waiverList, errors };
}
