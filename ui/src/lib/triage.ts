// The findings list of one run as the reviewer triages it: each finding with
// what is known about it (blocking, new, waived, commented), built once per
// result so that filtering and sorting only walk prepared rows.
import type { Delta, Violation, Waiver } from "../api/types";
import { byCheckOrder } from "./checks";
import { findingWaiver, type FindingWaiver } from "./waivers";

/** Which findings of the previous run's comparison are new and which stayed. */
export interface DeltaKeys {
  baseRunId: string;
  newKeys: ReadonlySet<string>;
  persistentKeys: ReadonlySet<string>;
}

export interface TriageContext {
  /** Check ids that fail the gate whatever the severity (gate.fail_on). */
  failOn: ReadonlySet<string>;
  /** The project's waivers of every state, in the store's order. */
  waivers: Waiver[];
  /** When expiry is judged (ms since epoch). */
  now: number;
  /** Null when there is no previous run to compare with (or not yet known). */
  delta: DeltaKeys | null;
  /** Active comments per finding key. */
  commentCounts: ReadonlyMap<string, number>;
}

export interface FindingRow {
  /** Position in the run's violations: the row's identity within the run. */
  id: number;
  finding: Violation;
  /** The net the finding names, "" when it names none. */
  net: string;
  blocking: boolean;
  /** Null when the run has no previous run to compare with. */
  delta: "new" | "persistent" | null;
  /** What the waivers do to it: none, waived, applied to a warning, lapsed. */
  waiver: FindingWaiver;
  comments: number;
  /** Entity, message and net, lower-cased, for the text search. */
  haystack: string;
}

export type StateFilter = "" | "blocking" | "open" | "new" | "waived" | "commented";

export const STATE_FILTERS: { value: StateFilter; label: string }[] = [
  { value: "", label: "Any state" },
  { value: "blocking", label: "Blocking" },
  { value: "open", label: "Blocking, not waived" },
  { value: "new", label: "New since the previous run" },
  { value: "waived", label: "Waived" },
  { value: "commented", label: "Commented" },
];

export interface TriageFilter {
  state: StateFilter;
  /** "" for every severity. */
  severity: string;
  /** "" for every check. */
  checkId: string;
  /** Every blank-separated word must occur in entity, message or net. */
  text: string;
}

export const EMPTY_TRIAGE_FILTER: TriageFilter = { state: "", severity: "", checkId: "", text: "" };

export type SortKey = "severity" | "check" | "entity" | "message" | "state";

export interface SortOrder {
  key: SortKey;
  descending: boolean;
}

/** The keys of a run's comparison with the one before it. */
export function deltaKeys(delta: Pick<Delta, "base_run_id" | "new_findings" | "persistent_findings">): DeltaKeys | null {
  // An empty base means there was no previous run: nothing is new or old.
  if (!delta.base_run_id) return null;
  return {
    baseRunId: delta.base_run_id,
    newKeys: new Set(delta.new_findings.map((f) => f.finding_key)),
    persistentKeys: new Set(delta.persistent_findings.map((f) => f.finding_key)),
  };
}

export function netOf(finding: Violation): string {
  const net = finding.evidence?.net_name;
  return typeof net === "string" ? net : "";
}

/** Whether an active waiver covers the finding, as the gate counts it. */
export function isWaived(row: FindingRow): boolean {
  return row.waiver.kind === "waived";
}

export function buildRows(findings: Violation[], context: TriageContext): FindingRow[] {
  // Waivers are matched per check, so a long waiver list costs little per row.
  const waiversByCheck = new Map<string, Waiver[]>();
  for (const w of context.waivers) {
    const list = waiversByCheck.get(w.check_id);
    if (list) list.push(w);
    else waiversByCheck.set(w.check_id, [w]);
  }
  return findings.map((finding, id) => {
    const net = netOf(finding);
    const key = finding.finding_key;
    const delta = context.delta
      ? context.delta.newKeys.has(key)
        ? "new"
        : context.delta.persistentKeys.has(key)
          ? "persistent"
          : null
      : null;
    return {
      id,
      finding,
      net,
      blocking: finding.severity === "error" || context.failOn.has(finding.check_id),
      delta,
      waiver: findingWaiver(finding, waiversByCheck.get(finding.check_id) ?? [], context.now),
      comments: context.commentCounts.get(key) ?? 0,
      haystack: `${finding.entity_id}\n${finding.message}\n${net}`.toLocaleLowerCase(),
    };
  });
}

function passesState(row: FindingRow, state: StateFilter): boolean {
  switch (state) {
    case "":
      return true;
    case "blocking":
      return row.blocking;
    case "open":
      return row.blocking && !isWaived(row);
    case "new":
      return row.delta === "new";
    case "waived":
      return isWaived(row);
    case "commented":
      return row.comments > 0;
  }
}

/** The rows that pass the filter, in the order given. */
export function filterRows<R extends FindingRow>(rows: R[], filter: TriageFilter): R[] {
  const words = filter.text.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  if (!filter.state && !filter.severity && !filter.checkId && words.length === 0) return rows;
  return rows.filter(
    (r) =>
      passesState(r, filter.state) &&
      (!filter.severity || r.finding.severity === filter.severity) &&
      (!filter.checkId || r.finding.check_id === filter.checkId) &&
      words.every((w) => r.haystack.includes(w)),
  );
}

export function isFiltered(filter: TriageFilter): boolean {
  return filter.state !== "" || filter.severity !== "" || filter.checkId !== "" || filter.text.trim() !== "";
}

// R2 before R10, as engineers read references.
const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// What needs the reviewer most comes first: blocking and unwaived, then new.
function stateRank(row: FindingRow): number {
  if (row.blocking && !isWaived(row)) return 0;
  if (row.delta === "new") return 1;
  if (isWaived(row)) return 2;
  return 3;
}

const COMPARE: Record<SortKey, (a: FindingRow, b: FindingRow) => number> = {
  severity: (a, b) => Number(a.finding.severity !== "error") - Number(b.finding.severity !== "error"),
  check: (a, b) => byCheckOrder(a.finding.check_id, b.finding.check_id),
  entity: (a, b) => natural.compare(a.finding.entity_id, b.finding.entity_id),
  message: (a, b) => natural.compare(a.finding.message, b.finding.message),
  state: (a, b) => stateRank(a) - stateRank(b),
};

/** A sorted copy; equal rows keep the run's order, also when descending. */
export function sortRows<R extends FindingRow>(rows: R[], order: SortOrder | null): R[] {
  if (!order) return rows;
  const compare = COMPARE[order.key];
  const sign = order.descending ? -1 : 1;
  return [...rows].sort((a, b) => sign * compare(a, b) || a.id - b.id);
}

/** A click on a column header: ascending first, then descending, then the run's order. */
export function nextSort(current: SortOrder | null, key: SortKey): SortOrder | null {
  if (!current || current.key !== key) return { key, descending: false };
  return current.descending ? null : { key, descending: true };
}

export type TriageAction =
  | { kind: "move"; by: number }
  | { kind: "first" }
  | { kind: "last" }
  | { kind: "open" }
  | { kind: "waive" }
  | { kind: "toggle-select" }
  | { kind: "search" }
  | { kind: "close" };

/** What a key pressed on the list does; null leaves the key to the browser. */
export function triageKey(key: string, modifiers: { ctrl?: boolean; alt?: boolean; meta?: boolean } = {}): TriageAction | null {
  if (modifiers.ctrl || modifiers.alt || modifiers.meta) return null;
  switch (key) {
    case "j":
    case "ArrowDown":
      return { kind: "move", by: 1 };
    case "k":
    case "ArrowUp":
      return { kind: "move", by: -1 };
    case "PageDown":
      return { kind: "move", by: 10 };
    case "PageUp":
      return { kind: "move", by: -10 };
    case "Home":
      return { kind: "first" };
    case "End":
      return { kind: "last" };
    case "Enter":
      return { kind: "open" };
    case "w":
      return { kind: "waive" };
    case "x":
    case " ":
      return { kind: "toggle-select" };
    case "/":
      return { kind: "search" };
    case "Escape":
      return { kind: "close" };
    default:
      return null;
  }
}

/** The cursor after a move, kept inside a list of `count` rows (-1 when empty). */
export function moveCursor(cursor: number, action: TriageAction, count: number): number {
  if (count === 0) return -1;
  if (action.kind === "first") return 0;
  if (action.kind === "last") return count - 1;
  if (action.kind !== "move") return cursor;
  const from = cursor < 0 ? (action.by > 0 ? -1 : count) : cursor;
  return Math.min(count - 1, Math.max(0, from + action.by));
}

/** Of the rows chosen for a waiver, those that need one, one per check and
 *  entity (a waiver covers every finding of that pair), and how many were
 *  passed over because they are warnings or already waived. */
export function waiverTargets(rows: FindingRow[]): { targets: { check_id: string; entity: string }[]; skipped: number } {
  const seen = new Set<string>();
  const targets: { check_id: string; entity: string }[] = [];
  let skipped = 0;
  for (const r of rows) {
    if (r.finding.severity !== "error" || isWaived(r)) {
      skipped += 1;
      continue;
    }
    const pair = `${r.finding.check_id}\n${r.finding.entity_id}`;
    if (seen.has(pair)) continue;
    seen.add(pair);
    targets.push({ check_id: r.finding.check_id, entity: r.finding.entity_id });
  }
  return { targets, skipped };
}

/** Active comments on findings, counted per finding key. */
export function countComments(comments: { target_type: string; target_id: string; status?: string }[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const c of comments) {
    if (c.target_type !== "violation" || (c.status && c.status !== "active")) continue;
    counts.set(c.target_id, (counts.get(c.target_id) ?? 0) + 1);
  }
  return counts;
}
