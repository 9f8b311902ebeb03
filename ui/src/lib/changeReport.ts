// The change report of a revision compare as the page shows it: one row per
// added, removed or changed component or FMEA row, in the report's order.
import type { ChangeDiffEvent, ChangeReport } from "../api/types";

export interface ChangeRow {
  change: string;
  id: string;
  old: string;
  new: string;
  details: string;
  event: ChangeDiffEvent;
}

const CHANGE_WORDS: Record<ChangeDiffEvent["event_type"], string> = {
  component_added: "added",
  component_removed: "removed",
  component_changed: "changed",
  fmea_row_added: "added",
  fmea_row_removed: "removed",
  fmea_row_changed: "changed",
  severity_changed: "severity changed",
  control_changed: "controls changed",
};

export function valueText(value: unknown): string {
  if (value === null || value === undefined) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

function changesText(metadata: Record<string, unknown>): string {
  const changes = metadata.changes;
  if (!changes || typeof changes !== "object") return "";
  return Object.entries(changes as Record<string, { old?: unknown; new?: unknown }>)
    .map(([field, c]) => `${field}: ${valueText(c?.old)} → ${valueText(c?.new)}`)
    .join("; ");
}

function detailsOf(e: ChangeDiffEvent): string {
  switch (e.event_type) {
    case "severity_changed":
      return `severity ${valueText(e.old_value)} → ${valueText(e.new_value)} (${valueText(e.metadata.direction)})`;
    case "control_changed": {
      const before = (e.old_value ?? {}) as Record<string, unknown>;
      const after = (e.new_value ?? {}) as Record<string, unknown>;
      return (["prevention", "detection"] as const)
        .filter((k) => before[k] !== after[k])
        .map((k) => `${k} control: ${valueText(before[k])} → ${valueText(after[k])}`)
        .join("; ");
    }
    case "component_changed":
    case "fmea_row_changed":
      return changesText(e.metadata);
    default:
      return "";
  }
}

/** The events of one entity type ("component" or "fmea_row") as table rows. */
export function changeRows(report: ChangeReport, entityType: string): ChangeRow[] {
  return report.diff_summary
    .filter((e) => e.entity_type === entityType)
    .map((e) => {
      // Severity and control changes carry their values in the details.
      const plain = e.event_type !== "severity_changed" && e.event_type !== "control_changed";
      return {
        change: CHANGE_WORDS[e.event_type] ?? e.event_type,
        id: e.entity_id,
        old: plain ? valueText(e.old_value) : "",
        new: plain ? valueText(e.new_value) : "",
        details: detailsOf(e),
        event: e,
      };
    });
}

/** "added 2, removed 1, changed 3" for a set of rows; "" for none. */
export function countsText(rows: ChangeRow[]): string {
  const counts = new Map<string, number>();
  for (const r of rows) {
    const word = r.change === "added" || r.change === "removed" ? r.change : "changed";
    counts.set(word, (counts.get(word) ?? 0) + 1);
  }
  return ["added", "removed", "changed"]
    .filter((w) => counts.has(w))
    .map((w) => `${w} ${counts.get(w)}`)
    .join(", ");
}
