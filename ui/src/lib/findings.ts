// Counting, waiver matching and export of a run's findings.
import type { Violation, Waiver } from "../api/types";
import type { DeltaKeys } from "./triage";
import { findingWaiver } from "./waivers";

/** Check ids present in the findings, with their counts, in first-seen order. */
export function countByCheck(findings: Violation[]): { checkId: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const v of findings) counts.set(v.check_id, (counts.get(v.check_id) ?? 0) + 1);
  return [...counts].map(([checkId, count]) => ({ checkId, count }));
}

export function countBySeverity(findings: Violation[]): { error: number; warning: number } {
  let error = 0;
  let warning = 0;
  for (const v of findings) {
    if (v.severity === "error") error += 1;
    else warning += 1;
  }
  return { error, warning };
}

// RFC 4180 quoting; cells that a spreadsheet would run as a formula get a
// leading apostrophe so that an exported finding cannot execute anything.
function csvCell(value: unknown): string {
  let text = value === null || value === undefined ? "" : typeof value === "string" ? value : JSON.stringify(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export const CSV_COLUMNS = [
  "run_id",
  "check_id",
  "severity",
  "entity_type",
  "entity_id",
  "issue_code",
  "location_hint",
  "message",
  "recommended_action",
  "evidence",
  "finding_key",
  "waived",
  "waiver_id",
  "delta",
] as const;

/** What the export knows beside the findings: the project's waivers of every
 *  state and the comparison with the previous run (null when there was none). */
export interface CsvContext {
  waivers: Waiver[];
  delta: DeltaKeys | null;
  /** When expiry is judged (ms since epoch); now when not given. */
  now?: number;
}

// Spreadsheet programs read a file without a byte-order mark in the local
// code page, which garbles every non-ASCII character (the arrow of a connection).
const UTF8_BOM = "\uFEFF";

/** The findings as CSV text with a byte-order mark, a header row and CRLF
 *  line ends. `delta` is new or persistent, empty without a previous run. */
export function findingsToCsv(runId: string, findings: Violation[], context: CsvContext = { waivers: [], delta: null }): string {
  const rows = [CSV_COLUMNS.join(",")];
  const now = context.now ?? Date.now();
  for (const v of findings) {
    // Waived as the gate counts it: an active waiver on an error.
    const state = findingWaiver(v, context.waivers, now);
    const waiver = state.kind === "waived" ? state.waiver : null;
    const delta = context.delta
      ? context.delta.newKeys.has(v.finding_key)
        ? "new"
        : context.delta.persistentKeys.has(v.finding_key)
          ? "persistent"
          : ""
      : "";
    const record: Record<(typeof CSV_COLUMNS)[number], unknown> = {
      run_id: runId,
      check_id: v.check_id,
      severity: v.severity,
      entity_type: v.entity_type,
      entity_id: v.entity_id,
      issue_code: v.issue_code,
      location_hint: v.location_hint,
      message: v.message,
      recommended_action: v.recommended_action,
      evidence: v.evidence && Object.keys(v.evidence).length > 0 ? v.evidence : "",
      finding_key: v.finding_key,
      waived: waiver ? "yes" : "no",
      waiver_id: waiver?.waiver_id ?? "",
      delta,
    };
    rows.push(CSV_COLUMNS.map((c) => csvCell(record[c])).join(","));
  }
  return UTF8_BOM + rows.join("\r\n") + "\r\n";
}
