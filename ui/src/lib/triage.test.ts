import { describe, expect, it } from "vitest";
import type { Violation } from "../api/types";
import {
  EMPTY_TRIAGE_FILTER,
  buildRows,
  countComments,
  deltaKeys,
  filterRows,
  moveCursor,
  nextSort,
  sortRows,
  triageKey,
  waiverTargets,
  type TriageFilter,
} from "./triage";

function finding(overrides: Partial<Violation>): Violation {
  return {
    check_id: "COVERAGE_GAP",
    severity: "error",
    entity_id: "R1",
    message: "BOM component R1 (10k) has no linked DFMEA entry",
    recommended_action: "",
    evidence: {},
    entity_type: "component",
    issue_code: "no_fmea_coverage",
    location_hint: "",
    finding_key: "k-r1",
    ...overrides,
  };
}

const gap = (from: string, to: string, net: string, key: string) =>
  finding({
    check_id: "CONNECTIVITY_GAP",
    severity: "warning",
    entity_id: `${from}→${to}`,
    entity_type: "connection",
    message: `${from}→${to} (net: ${net}) — FMEA effect chain does not cover this connection`,
    evidence: { from_ref: from, to_ref: to, net_name: net },
    finding_key: key,
  });

const findings = [
  finding({}),
  gap("U2", "R4", "VBAT_SENSE", "k-u2r4"),
  finding({ entity_id: "R10", message: "BOM component R10 (4k7) has no linked DFMEA entry", finding_key: "k-r10" }),
  finding({ check_id: "SAFETY_NO_TEST", severity: "warning", entity_id: "DF-3", entity_type: "fmea_row", message: "Überspannung", finding_key: "k-df3" }),
  gap("R2", "C1", "GND", "k-r2c1"),
];

const context = {
  failOn: new Set(["SAFETY_NO_TEST"]),
  waivers: [
    { waiver_id: "W-1", check_id: "COVERAGE_GAP", entity: "R10", approved_by: "Ana", state: "active", created_at: "2026-03-01T10:00:00+00:00" },
    { waiver_id: "W-2", check_id: "COVERAGE_GAP", entity: "R1", approved_by: "Ana", state: "revoked", created_at: "2026-03-01T10:00:00+00:00" },
  ],
  now: Date.parse("2026-03-05T00:00:00Z"),
  delta: deltaKeys({
    base_run_id: "run-0",
    new_findings: [{ delta_type: "new" as const, finding_key: "k-u2r4" }],
    persistent_findings: [{ delta_type: "persistent" as const, finding_key: "k-r1" }],
  }),
  commentCounts: countComments([
    { target_type: "violation", target_id: "k-r2c1", status: "active" },
    { target_type: "violation", target_id: "k-r2c1", status: "active" },
    { target_type: "violation", target_id: "k-r1", status: "deleted" },
    { target_type: "run", target_id: "k-r1", status: "active" },
  ]),
};
const rows = buildRows(findings, context);
const entities = (list: { finding: Violation }[]) => list.map((r) => r.finding.entity_id);

describe("buildRows", () => {
  it("marks each finding once with what the reviewer needs to know", () => {
    expect(rows.map((r) => [r.finding.entity_id, r.blocking, r.delta, r.waiver.kind, r.comments, r.net])).toEqual([
      // Its waiver was revoked: it blocks again and says so.
      ["R1", true, "persistent", "lapsed", 0, ""],
      ["U2→R4", false, "new", "none", 0, "VBAT_SENSE"],
      ["R10", true, null, "waived", 0, ""],
      // A warning of a fail_on check blocks all the same.
      ["DF-3", true, null, "none", 0, ""],
      ["R2→C1", false, null, "none", 2, "GND"],
    ]);
  });

  it("knows nothing new or old without a previous run", () => {
    expect(deltaKeys({ base_run_id: "", new_findings: [], persistent_findings: [] })).toBeNull();
    expect(buildRows(findings, { ...context, delta: null }).map((r) => r.delta)).toEqual([null, null, null, null, null]);
  });
});

describe("filterRows", () => {
  const f = (patch: Partial<TriageFilter>): TriageFilter => ({ ...EMPTY_TRIAGE_FILTER, ...patch });
  it.each([
    ["no filter keeps every row in order", f({}), ["R1", "U2→R4", "R10", "DF-3", "R2→C1"]],
    ["blocking", f({ state: "blocking" }), ["R1", "R10", "DF-3"]],
    ["blocking and not waived", f({ state: "open" }), ["R1", "DF-3"]],
    ["new", f({ state: "new" }), ["U2→R4"]],
    ["waived", f({ state: "waived" }), ["R10"]],
    ["commented", f({ state: "commented" }), ["R2→C1"]],
    ["text matches the net", f({ text: "vbat" }), ["U2→R4"]],
    ["text matches the entity, with the arrow", f({ text: "u2→r4" }), ["U2→R4"]],
    ["text matches the message, across case folding", f({ text: "ÜBERSPANNUNG" }), ["DF-3"]],
    ["every word must match", f({ text: "r1  10k" }), ["R1"]],
    ["the check id is not searched", f({ text: "coverage_gap" }), []],
    ["state, severity and text together", f({ state: "blocking", severity: "error", text: "r1" }), ["R1", "R10"]],
  ])("%s", (_name, filter, expected) => {
    expect(entities(filterRows(rows, filter))).toEqual(expected);
  });
});

describe("sortRows", () => {
  it.each([
    ["entity reads numbers as numbers", { key: "entity" as const, descending: false }, ["DF-3", "R1", "R2→C1", "R10", "U2→R4"]],
    ["severity puts errors first and keeps the run's order within", { key: "severity" as const, descending: false }, ["R1", "R10", "U2→R4", "DF-3", "R2→C1"]],
    ["descending keeps the run's order among equals", { key: "severity" as const, descending: true }, ["U2→R4", "DF-3", "R2→C1", "R1", "R10"]],
    ["state: blocking and unwaived, new, waived, the rest", { key: "state" as const, descending: false }, ["R1", "DF-3", "U2→R4", "R10", "R2→C1"]],
    ["check in the checks' own order", { key: "check" as const, descending: false }, ["R1", "R10", "U2→R4", "R2→C1", "DF-3"]],
  ])("%s", (_name, order, expected) => {
    expect(entities(sortRows(rows, order))).toEqual(expected);
  });

  it("leaves the input alone and cycles a header through up, down and off", () => {
    sortRows(rows, { key: "entity", descending: true });
    expect(entities(rows)[0]).toBe("R1");
    const up = nextSort(null, "entity");
    const down = nextSort(up, "entity");
    expect([up, down, nextSort(down, "entity"), nextSort(down, "check")]).toEqual([
      { key: "entity", descending: false },
      { key: "entity", descending: true },
      null,
      { key: "check", descending: false },
    ]);
  });
});

describe("keyboard", () => {
  it.each([
    ["j", 0, 1],
    ["k", 1, 0],
    ["k", 0, 0],
    ["j", 4, 4],
    ["j", -1, 0],
    ["k", -1, 4],
    ["PageDown", 0, 4],
    ["End", 1, 4],
    ["Home", 3, 0],
  ])("%s from %i lands on %i of five rows", (key, from, to) => {
    expect(moveCursor(from, triageKey(key)!, 5)).toBe(to);
  });

  it("maps the triage keys and leaves shortcuts with modifiers to the browser", () => {
    expect(["Enter", "w", "x", "/", "Escape"].map((k) => triageKey(k)?.kind)).toEqual(["open", "waive", "toggle-select", "search", "close"]);
    expect(triageKey("w", { ctrl: true })).toBeNull();
    expect(triageKey("q")).toBeNull();
    expect(moveCursor(2, { kind: "move", by: 1 }, 0)).toBe(-1);
  });
});

it("waives each check and entity once, passing over warnings and waived findings", () => {
  const twice = buildRows([...findings, finding({ finding_key: "k-r1b" })], context);
  expect(waiverTargets(twice)).toEqual({
    targets: [{ check_id: "COVERAGE_GAP", entity: "R1" }],
    skipped: 4,
  });
});
