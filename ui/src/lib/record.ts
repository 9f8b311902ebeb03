// What the gate decided for a run, and why, as the record tells it: the
// decided verdict before the score-based one, the reasons that block, the
// decision trace at the three levels, and the outcome of a sign-off.
import type { RunSummary, SignoffSummary, TraceStep, Violation, Waiver } from "../api/types";
import { waiverMatches } from "./waivers";

export type TraceLevel = "summary" | "standard" | "detailed";

export interface VerdictView {
  /** Shown first: the decided verdict, or the score-based one when the run
   *  has no recorded decision. */
  verdict: string;
  /** Whether `verdict` is the gate's decision. */
  decided: boolean;
  /** The score and the score-based verdict, as the detail. */
  detail: string;
  /** Where the sign-off stands, for a run that has or needs one. */
  signoff: string | null;
}

type Decided = Pick<RunSummary, "verdict" | "score"> & {
  gate_verdict?: string | null;
  signoff?: SignoffSummary | null;
};

/** "approved by q.lead", "approved and locked by q.lead", ... */
export function signoffPhrase(s: SignoffSummary): string {
  const decision = s.state === "locked" ? "approved and locked" : s.decision;
  return s.reviewer ? `${decision} by ${s.reviewer}` : decision;
}

export function verdictView(run: Decided): VerdictView {
  const decided = typeof run.gate_verdict === "string" && run.gate_verdict !== "";
  const verdict = decided ? (run.gate_verdict as string) : run.verdict;
  const detail = decided
    ? `score ${run.score}, ${run.verdict} by score`
    : `score ${run.score}; the gate's decision was not recorded`;
  let signoff: string | null = null;
  if (run.signoff) signoff = signoffPhrase(run.signoff);
  else if (verdict === "CONDITIONAL") signoff = "awaiting sign-off";
  return { verdict, decided, detail, signoff };
}

/** One line for pickers and chart labels. */
export function verdictLine(run: Decided): string {
  const view = verdictView(run);
  return [view.verdict, view.signoff, `${view.detail}`].filter(Boolean).join(" · ");
}

// ---- the decision trace ----------------------------------------------------

function stepNamed(steps: TraceStep[], name: string): TraceStep | undefined {
  return steps.find((s) => s && s.step === name);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** The verdict the steps decided: the determined one as the policies left it. */
export function tracedVerdict(steps: TraceStep[]): string | null {
  let verdict: string | null = null;
  for (const s of steps) {
    const out = s?.output_state ?? {};
    if (s?.step === "verdict_determination" && text(out.verdict)) verdict = text(out.verdict);
    else if (verdict && text(out.new_verdict)) verdict = text(out.new_verdict);
  }
  return verdict;
}

/** "step: description [APPLIED]", one per step. */
export function traceSummary(steps: TraceStep[]): string[] {
  return steps.map((s) => `${s.step}: ${s.description}${s.applied ? " [APPLIED]" : ""}`);
}

/** The outputs that the standard level keeps: keys naming a verdict, a
 *  count, a reason or what was waived. */
export function keyOutputs(step: TraceStep): [string, unknown][] {
  return Object.entries(step.output_state ?? {}).filter(([key]) => /verdict|count|reason|waived/.test(key.toLowerCase()));
}

/** The waivers a step matched, shown from the standard level on. */
export function matchedWaivers(step: TraceStep): string[] {
  return texts(step.output_state?.matched_waiver_ids);
}

// ---- blocking reasons ------------------------------------------------------

export type ReasonKind = "unwaived" | "waived" | "fail_on" | "score" | "policy" | "signoff";

export interface BlockingReason {
  kind: ReasonKind;
  text: string;
  /** The finding it names, one click away. */
  finding?: Violation;
  waiver?: Waiver;
}

export interface ReasonInput {
  steps: TraceStep[];
  violations: Violation[];
  /** The project's waivers of every state, for the approvers. */
  waivers: Waiver[];
  score: number;
  passThreshold: number;
  warnThreshold: number;
  signoff: SignoffSummary | null;
}

// The blocking finding keys in trace order, each taken by the next finding
// of the run with that key.
function blockingFindings(steps: TraceStep[], violations: Violation[]): Violation[] {
  const listed = stepNamed(steps, "blocking_violations_check")?.output_state?.blocking_violation_ids;
  // A trace without the keys: the run's errors are the blocking ones.
  if (!Array.isArray(listed)) return violations.filter((v) => v.severity === "error");
  const ids = texts(listed);
  const byKey = new Map<string, Violation[]>();
  for (const v of violations) {
    if (!byKey.has(v.finding_key)) byKey.set(v.finding_key, []);
    byKey.get(v.finding_key)!.push(v);
  }
  const found: Violation[] = [];
  for (const id of ids) {
    const v = byKey.get(id)?.shift();
    if (v) found.push(v);
  }
  return found;
}

/** Why the verdict is what it is, from the decision trace: each blocking
 *  finding (unwaived, or waived and by whom), a fail-on check or the score,
 *  a policy that changed the verdict, and where a waived run's sign-off
 *  stands. Empty for a plain PASS. */
export function blockingReasons(input: ReasonInput): BlockingReason[] {
  const { steps } = input;
  const verdict = tracedVerdict(steps);
  const determination = stepNamed(steps, "verdict_determination");
  const reason = text(determination?.output_state?.reason);
  const application = stepNamed(steps, "waiver_application");
  const strict = application?.input_state?.strict_no_waiver === true;
  const matched = new Set(texts(application?.output_state?.matched_waiver_ids));
  const candidates = input.waivers.filter((w) => matched.has(w.waiver_id)).sort((a, b) => (a.waiver_id < b.waiver_id ? -1 : 1));

  const out: BlockingReason[] = [];
  const waived: BlockingReason[] = [];
  for (const v of blockingFindings(steps, input.violations)) {
    const waiver = strict ? undefined : candidates.find((w) => waiverMatches(w, v));
    if (waiver) {
      waived.push({
        kind: "waived",
        text: `${v.check_id} ${v.entity_id} waived by ${waiver.waiver_id}${waiver.approved_by ? ` (approved by ${waiver.approved_by})` : ""}`,
        finding: v,
        waiver,
      });
    } else {
      out.push({ kind: "unwaived", text: `${v.check_id} ${v.entity_id} is an error${strict ? " (waivers ignored)" : " with no waiver"}`, finding: v });
    }
  }
  if (verdict === "CONDITIONAL" || out.length === 0) out.push(...waived);

  if (reason.startsWith("Fail-on check triggered: ")) {
    const checks = reason.slice("Fail-on check triggered: ".length).split(/,\s*/).filter(Boolean);
    for (const v of input.violations) {
      if (checks.includes(v.check_id)) out.push({ kind: "fail_on", text: `${v.check_id} ${v.entity_id} is in gate.fail_on`, finding: v });
    }
  } else if (reason === "Score below threshold") {
    out.push({ kind: "score", text: `score ${input.score} below warn ${input.warnThreshold}` });
  } else if (reason === "Score in warning range") {
    out.push({ kind: "score", text: `score ${input.score} below pass ${input.passThreshold}` });
  } else if (reason === "Score-based verdict FAIL") {
    out.push({ kind: "score", text: `score-based verdict FAIL (score ${input.score})` });
  }

  for (const s of steps) {
    const adjustment = text(s?.output_state?.adjustment_reason);
    if (adjustment && text(s.output_state.new_verdict)) out.push({ kind: "policy", text: `${s.step}: ${adjustment}` });
  }

  if (verdict === "CONDITIONAL") {
    const n = waived.length;
    const errors = `${n} ${n === 1 ? "error" : "errors"} waived`;
    const where = input.signoff ? signoffPhrase(input.signoff) : "awaiting sign-off";
    out.unshift({ kind: "signoff", text: `${errors}: ${where}` });
  }
  return out;
}

// ---- the outcome of a sign-off ----------------------------------------------

export interface Outcome {
  title: string;
  meaning: string;
  tone: "pass" | "warn" | "fail" | "neutral";
}

/** One statement of what a recorded sign-off means for the gate. */
export function signoffOutcome(gateVerdict: string | null, s: SignoffSummary): Outcome {
  const who = s.reviewer ? ` by ${s.reviewer}` : "";
  if (gateVerdict === "CONDITIONAL") {
    if (s.decision === "approved")
      return {
        title: `Approved${who}`,
        meaning: "The waived findings are accepted: this CONDITIONAL run passes the gate on its waivers.",
        tone: "pass",
      };
    if (s.decision === "rejected")
      return { title: `Rejected${who}`, meaning: "The run does not pass the gate: its waived findings need rework.", tone: "fail" };
    return {
      title: `Deferred${who}`,
      meaning: "No decision yet: the run stays CONDITIONAL and does not pass the gate until it is approved.",
      tone: "warn",
    };
  }
  const decision = s.decision.charAt(0).toUpperCase() + s.decision.slice(1);
  const verdict = gateVerdict ?? "not recorded";
  return {
    title: `${decision}${who}`,
    meaning:
      gateVerdict === "FAIL"
        ? "The decision is on record, but a sign-off cannot pass a run the gate failed: its verdict stays FAIL."
        : `The decision is on record; the run needed no sign-off and its verdict stays ${verdict}.`,
    tone: "neutral",
  };
}
