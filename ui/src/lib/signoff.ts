// The guardrails of recording a sign-off: which runs to offer first, what
// must be filled in, and what needs a second look before it is recorded.
import type { RunSummary, SignoffDecision } from "../api/types";
import { newestFirst } from "./trend";
import { verdictLine, verdictView } from "./record";

export interface PickerEntry {
  run: RunSummary;
  /** Whether the gate decided CONDITIONAL, the runs a sign-off is for. */
  conditional: boolean;
  label: string;
}

/** CONDITIONAL runs first, then the others; newest first within each. */
export function signoffPicker(runs: RunSummary[]): PickerEntry[] {
  const entries = newestFirst(runs).map((run) => ({
    run,
    conditional: verdictView(run).verdict === "CONDITIONAL",
    label: `${run.run_id} · ${verdictLine(run)}`,
  }));
  return [...entries.filter((e) => e.conditional), ...entries.filter((e) => !e.conditional)];
}

export interface AcceptedWaiver {
  waiver_id: string;
  approved_by: string;
}

export interface SignoffDraft {
  runId: string;
  decision: SignoffDecision | null;
  reviewer: string;
  rationale: string;
  /** The run's decided verdict; null when it was not recorded. */
  gateVerdict: string | null;
  /** The waivers this sign-off accepts. */
  waivers: AcceptedWaiver[];
}

export interface SignoffGuards {
  /** Must be fixed before anything is recorded. */
  errors: string[];
  /** Recorded only after the reviewer confirms, each saying why. */
  confirmations: string[];
}

const same = (a: string, b: string) => a.trim().toLocaleLowerCase() !== "" && a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();

export function signoffGuards(d: SignoffDraft): SignoffGuards {
  const errors: string[] = [];
  if (!d.runId) errors.push("Choose the run to sign off.");
  if (!d.decision) errors.push("Choose a decision: approve, defer or reject.");
  if (!d.reviewer.trim()) errors.push("Name the reviewer.");
  if ((d.decision === "approved" || d.decision === "rejected") && !d.rationale.trim()) {
    errors.push(`Give the rationale for ${d.decision === "approved" ? "approving" : "rejecting"}: it is kept with the record.`);
  }
  const confirmations: string[] = [];
  if (d.runId && d.gateVerdict !== "CONDITIONAL") {
    confirmations.push(
      d.gateVerdict
        ? `This run is ${d.gateVerdict}, not CONDITIONAL: a sign-off does not change its verdict.`
        : "The gate's decision for this run was not recorded, so it is not known to need a sign-off.",
    );
  }
  if (d.decision === "approved") {
    for (const w of d.waivers) {
      if (same(w.approved_by, d.reviewer)) {
        confirmations.push(
          `You approved waiver ${w.waiver_id} yourself: approving the run as well means no second person has accepted it.`,
        );
      }
    }
  }
  return { errors, confirmations };
}
