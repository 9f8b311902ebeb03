// What the check page itself remembers while it is open: the tab, the finding
// a blocking reason points at, the open waiver dialog and the trace level.
import type { Violation } from "../../api/types";
import type { WaiverDraft } from "../../components/WaiverDialog";
import type { TraceLevel } from "../../lib/record";
import type { FindingRow } from "../../lib/triage";

export type Tab = "summary" | "findings" | "trace" | "changes";

export const TAB_ORDER: Tab[] = ["summary", "findings", "trace", "changes"];

export interface CheckPage {
  tab: Tab;
  /** The finding to open in the Findings tab; seq makes a repeat click count. */
  reveal: { key: string; seq: number } | null;
  waiverDraft: WaiverDraft | null;
  bulkRows: FindingRow[] | null;
  traceLevel: TraceLevel;
}

export type CheckPageAction =
  | { type: "tab"; tab: Tab }
  | { type: "reveal"; key: string; seq: number }
  | { type: "waive"; finding: Violation; findings: Violation[] }
  | { type: "waive-many"; rows: FindingRow[] }
  | { type: "waiver-closed" }
  | { type: "bulk-closed" }
  | { type: "trace-level"; level: TraceLevel };

export function initialCheckPage(init: { linkedFinding?: string; traceLevel: TraceLevel }): CheckPage {
  // A link to a finding opens the findings list on it.
  return {
    tab: init.linkedFinding ? "findings" : "summary",
    reveal: null,
    waiverDraft: null,
    bulkRows: null,
    traceLevel: init.traceLevel,
  };
}

export function checkPageReducer(page: CheckPage, action: CheckPageAction): CheckPage {
  switch (action.type) {
    case "tab":
      return { ...page, tab: action.tab };
    case "reveal":
      return { ...page, tab: "findings", reveal: { key: action.key, seq: action.seq } };
    case "waive": {
      const v = action.finding;
      const context = `${v.check_id} on ${v.entity_id}: ${v.message}`;
      return { ...page, waiverDraft: { check_id: v.check_id, entity: v.entity_id, context, findings: action.findings } };
    }
    case "waive-many":
      return { ...page, bulkRows: action.rows };
    case "waiver-closed":
      return { ...page, waiverDraft: null };
    case "bulk-closed":
      return { ...page, bulkRows: null };
    case "trace-level":
      return { ...page, traceLevel: action.level };
  }
}
