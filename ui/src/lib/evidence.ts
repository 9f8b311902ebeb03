// What a run's artifact holds about the BOM row, FMEA rows and net a finding
// came from. The artifact keeps no copy of the inputs, only each finding's
// evidence, so the sides are gathered from every finding naming the same
// component, row or net.
import type { RunArtifact, Violation } from "../api/types";

export type Fact = [key: string, value: unknown];

const FMEA_KEYS = new Set([
  "fmea_id",
  "fmea_item",
  "item",
  "failure_mode",
  "severity",
  "occurrence",
  "detection",
  "detection_control",
  "recorded_ap",
  "derived_ap",
  "safety_relevant",
  "original_id",
  "duplicate_count",
]);
const NET_KEYS = new Set(["net_name", "from_ref", "to_ref"]);

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The component references a finding names, upper-cased. */
export function componentsOf(v: Violation): string[] {
  if (v.entity_type === "component") return [v.entity_id.toUpperCase()];
  if (v.entity_type === "connection") {
    return [text(v.evidence?.from_ref), text(v.evidence?.to_ref)].filter(Boolean).map((r) => r.toUpperCase());
  }
  // A value mismatch is reported on an FMEA link but names the BOM component.
  if (v.check_id === "COMPONENT_MISMATCH") return [v.entity_id.toUpperCase()];
  return [];
}

/** The FMEA rows a finding names; every check on a row records its id. */
export function fmeaRowsOf(v: Violation): string[] {
  return [text(v.evidence?.fmea_id), text(v.evidence?.original_id)].filter(Boolean);
}

/** Finding positions per component, FMEA row and net, built once per run. */
export interface EvidenceIndex {
  byComponent: Map<string, number[]>;
  byFmeaRow: Map<string, number[]>;
  byNet: Map<string, number[]>;
}

function add(map: Map<string, number[]>, key: string, id: number): void {
  const list = map.get(key);
  if (!list) map.set(key, [id]);
  else if (list[list.length - 1] !== id) list.push(id);
}

export function buildEvidenceIndex(findings: Violation[]): EvidenceIndex {
  const index: EvidenceIndex = { byComponent: new Map(), byFmeaRow: new Map(), byNet: new Map() };
  findings.forEach((v, id) => {
    for (const ref of componentsOf(v)) add(index.byComponent, ref, id);
    for (const row of fmeaRowsOf(v)) add(index.byFmeaRow, row, id);
    const net = text(v.evidence?.net_name);
    if (net) add(index.byNet, net, id);
  });
  return index;
}

export interface EvidenceSides {
  bom: { ref: string; facts: Fact[] }[];
  fmea: { id: string; facts: Fact[] }[];
  net: { name: string; members: string[]; connections: number } | null;
  /** Evidence that belongs to none of the three sides. */
  other: Fact[];
  /** Other findings of the run on the same components, rows or net. */
  related: number[];
}

// Facts of the same subject from several findings, first value of each key kept.
function merge(ids: number[], findings: Violation[], keep: (key: string) => boolean): Fact[] {
  const facts = new Map<string, unknown>();
  for (const id of ids) {
    for (const [key, value] of Object.entries(findings[id].evidence ?? {})) {
      if (keep(key) && !facts.has(key)) facts.set(key, value);
    }
  }
  return [...facts];
}

export function evidenceSides(id: number, findings: Violation[], index: EvidenceIndex): EvidenceSides {
  const v = findings[id];
  const related = new Set<number>();
  const note = (ids: number[] | undefined) => ids?.forEach((i) => i !== id && related.add(i));

  const bom = componentsOf(v).map((ref) => {
    const ids = index.byComponent.get(ref) ?? [];
    note(ids);
    return { ref, facts: merge(ids, findings, (k) => k.startsWith("bom_")) };
  });

  // The finding's own rows, then rows that findings on its components name.
  const rowIds: string[] = [...fmeaRowsOf(v)];
  for (const ref of componentsOf(v)) {
    for (const other of index.byComponent.get(ref) ?? []) {
      for (const row of fmeaRowsOf(findings[other])) if (!rowIds.includes(row)) rowIds.push(row);
    }
  }
  const fmea = rowIds.map((row) => {
    const ids = index.byFmeaRow.get(row) ?? [];
    note(ids);
    return { id: row, facts: merge(ids, findings, (k) => FMEA_KEYS.has(k)) };
  });

  const name = text(v.evidence?.net_name);
  let net: EvidenceSides["net"] = null;
  if (name) {
    const ids = index.byNet.get(name) ?? [];
    const members = new Set<string>();
    for (const i of ids) for (const ref of componentsOf(findings[i])) members.add(ref);
    net = { name, members: [...members].sort(new Intl.Collator(undefined, { numeric: true }).compare), connections: ids.length };
  }

  const other = Object.entries(v.evidence ?? {}).filter(
    ([k]) => !k.startsWith("bom_") && !FMEA_KEYS.has(k) && !NET_KEYS.has(k),
  );
  return { bom, fmea, net, other, related: [...related].sort((a, b) => a - b) };
}

/** The input files of a run, each with its path resolved against the project. */
export function inputFiles(artifact: RunArtifact | null, projectRoot: string): { kind: string; label: string; path: string }[] {
  const labels: Record<string, string> = { bom: "BOM", fmea: "FMEA workbook", netlist: "Schematic" };
  const out: { kind: string; label: string; path: string }[] = [];
  for (const kind of ["bom", "fmea", "netlist"]) {
    const entry = artifact?.inputs?.[kind];
    if (!entry?.path) continue;
    out.push({ kind, label: labels[kind], path: resolvePath(projectRoot, entry.path) });
  }
  return out;
}

export function resolvePath(root: string, path: string): string {
  if (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\")) return path;
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  const clean = path.replace(/^\.[\\/]/, "");
  return root.endsWith("/") || root.endsWith("\\") ? `${root}${clean}` : `${root}${sep}${clean}`;
}
