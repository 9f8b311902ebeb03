import { describe, expect, it } from "vitest";
import type { Violation, Waiver } from "../api/types";
import { daysToExpiry, findingWaiver, groupWaivers, parseInstant, waiverLife, waiverReach, waiversToCreate } from "./waivers";

const NOW = Date.UTC(2026, 2, 1, 12, 0, 0);
const w = (waiver_id: string, patch: Partial<Waiver> = {}): Waiver => ({
  waiver_id,
  check_id: "COVERAGE_GAP",
  entity: "R1",
  state: "active",
  approved_by: "a",
  created_at: "2026-01-01T00:00:00+00:00",
  expires_at: null,
  scope: "entity",
  ...patch,
});
const v = (entity_id: string, severity = "error", check_id = "COVERAGE_GAP") => ({ check_id, entity_id, severity }) as Violation;

describe("expiry times are read as the service reads them", () => {
  it.each([
    ["2026-03-01", Date.UTC(2026, 2, 1)],
    ["2026-03-01T13:00:00", Date.UTC(2026, 2, 1, 13)],
    ["2026-03-01T13:00:00.250000+02:00", Date.UTC(2026, 2, 1, 11, 0, 0, 250)],
    ["2026-03-01 13:00Z", Date.UTC(2026, 2, 1, 13)],
    ["2026-02-30", null],
    ["next week", null],
    ["", null],
  ])("%s", (text, ms) => expect(parseInstant(text)).toBe(ms));
});

describe("a waiver's life", () => {
  const all = [
    w("W-1"),
    w("W-2", { expires_at: "2026-03-01T11:59:59+00:00" }),
    w("W-3", { state: "expired" }),
    w("W-4", { state: "revoked" }),
    w("W-5", { expires_at: "2026-03-10T00:00:00+00:00" }),
    w("W-6", { expires_at: "not a date" }),
  ];

  it("sorts into active, expired and revoked, reading an overdue expiry itself", () => {
    const groups = groupWaivers(all, NOW);
    expect(groups.active.map((x) => x.waiver_id)).toEqual(["W-1", "W-5", "W-6"]);
    expect(groups.expired.map((x) => x.waiver_id)).toEqual(["W-2", "W-3"]);
    expect(groups.revoked.map((x) => x.waiver_id)).toEqual(["W-4"]);
    expect(waiverLife(w("W-7", { expires_at: "2026-03-01T12:00:00+00:00" }), NOW)).toBe("expired");
  });

  it("flags an active waiver that ends within 14 days", () => {
    expect(daysToExpiry(all[4], NOW)).toBe(9);
    expect(daysToExpiry(w("W-8", { expires_at: "2026-03-20T00:00:00+00:00" }), NOW)).toBeNull();
    expect(daysToExpiry(all[0], NOW)).toBeNull();
    expect(daysToExpiry(all[1], NOW)).toBeNull();
  });
});

describe("what the waivers do to a finding", () => {
  it.each([
    ["an active waiver on an error", [w("W-1")], v("R1"), "waived"],
    ["an active waiver on a warning", [w("W-1")], v("R1", "warning"), "warning"],
    ["only an expired waiver", [w("W-1", { state: "expired" })], v("R1"), "lapsed"],
    ["a revoked and an active one", [w("W-1", { state: "revoked" }), w("W-2")], v("R1"), "waived"],
    ["another entity", [w("W-1")], v("R2"), "none"],
    ["a project waiver naming an entity", [w("W-1", { scope: "project" })], v("R2"), "waived"],
    ["another check", [w("W-1")], v("R1", "error", "SAFETY_NO_TEST"), "none"],
  ])("%s", (_, waivers, finding, kind) => {
    expect(findingWaiver(finding, waivers, NOW).kind).toBe(kind);
  });

  it("says which lapsed waiver it was", () => {
    const found = findingWaiver(v("R1"), [w("W-1", { expires_at: "2026-02-01" })], NOW);
    expect(found).toMatchObject({ kind: "lapsed", life: "expired", waiver: { waiver_id: "W-1" } });
  });

  it("counts a waiver's reach in errors and warnings", () => {
    expect(waiverReach(w("W-1", { entity: null }), [v("R1"), v("R2", "warning"), v("R3", "error", "X")])).toEqual({ errors: 1, warnings: 1 });
  });
});

describe("what one waive action records", () => {
  const findings = [v("U2"), v("U2", "error", "SAFETY_NO_TEST"), v("U2", "warning", "ORPHAN_FMEA"), v("R1", "error", "SEVERITY_NO_CONTROL")];
  it.each([
    ["finding", [{ check_id: "COVERAGE_GAP", scope: "entity" }]],
    ["project", [{ check_id: "COVERAGE_GAP", scope: "project" }]],
    ["entity", [{ check_id: "COVERAGE_GAP", scope: "entity" }, { check_id: "SAFETY_NO_TEST", scope: "entity" }]],
  ] as const)("%s", (reach, expected) => {
    expect(waiversToCreate(reach, "COVERAGE_GAP", "U2", findings)).toEqual(expected);
  });
});
