// Filtering, ordering and export of a run's findings.
import type { Violation } from "../api/types";

export interface FindingFilter {
  /** "" for every severity. */
  severity: string;
  /** "" for every check. */
  checkId: string;
  /** Free text, matched case-insensitively against every visible field. */
  text: string;
}

export const EMPTY_FILTER: FindingFilter = { severity: "", checkId: "", text: "" };

function haystack(v: Violation): string {
  const evidence = v.evidence ? Object.entries(v.evidence).map(([k, val]) => `${k} ${JSON.stringify(val)}`) : [];
  return [
    v.check_id,
    v.severity,
    v.entity_id,
    v.entity_type,
    v.issue_code,
    v.location_hint,
    v.message,
    v.recommended_action,
    v.finding_key,
    ...evidence,
  ]
    .join("\n")
    .toLocaleLowerCase();
}

/** The findings that pass the filter, in their original order. Every blank-
 *  separated word of the search text must occur somewhere in the finding. */
export function filterFindings(findings: Violation[], filter: FindingFilter): Violation[] {
  const words = filter.text.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  return findings.filter((v) => {
    if (filter.severity && v.severity !== filter.severity) return false;
    if (filter.checkId && v.check_id !== filter.checkId) return false;
    if (words.length === 0) return true;
    const text = haystack(v);
    return words.every((w) => text.includes(w));
  });
}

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
] as const;

/** The findings as CSV text with a header row, CRLF line ends. */
export function findingsToCsv(runId: string, findings: Violation[]): string {
  const rows = [CSV_COLUMNS.join(",")];
  for (const v of findings) {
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
    };
    rows.push(CSV_COLUMNS.map((c) => csvCell(record[c])).join(","));
  }
  return rows.join("\r\n") + "\r\n";
}

export interface WaiverLike {
  waiver_id: string;
  check_id: string;
  entity: string | null;
  scope?: string;
  approved_by: string;
}

/** The first active waiver that covers an error finding, as the gate matches
 *  them: same check, and the same entity unless the waiver names none or is
 *  not limited to one entity. Warnings are never waived. */
export function coveringWaiver<W extends WaiverLike>(finding: Violation, waivers: W[]): W | null {
  if (finding.severity !== "error") return null;
  return (
    waivers.find(
      (w) =>
        w.check_id === finding.check_id &&
        ((w.scope ?? "entity") !== "entity" || !w.entity || !finding.entity_id || w.entity === finding.entity_id),
    ) ?? null
  );
}
