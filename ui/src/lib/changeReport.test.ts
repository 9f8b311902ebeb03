import { describe, expect, it } from "vitest";
import type { ChangeDiffEvent, ChangeReport } from "../api/types";
import { changeRows, countsText } from "./changeReport";

const event = (e: Partial<ChangeDiffEvent>): ChangeDiffEvent => ({
  event_type: "component_added",
  entity_type: "component",
  entity_id: "R8",
  old_value: null,
  new_value: "10k",
  metadata: {},
  ...e,
});

const report = (events: ChangeDiffEvent[]): ChangeReport => ({
  version: "0.1.0",
  verdict: "FAIL",
  metadata: {},
  errors: [],
  warnings: [],
  diff_summary: events,
});

describe("the change report's rows", () => {
  it("lists components and FMEA rows apart, with what changed in words", () => {
    const r = report([
      event({}),
      event({
        event_type: "component_changed",
        entity_id: "F1",
        old_value: "500mA",
        new_value: "750mA",
        metadata: { changes: { value: { old: "500mA", new: "750mA" }, part_number: { old: "A", new: "B" } } },
      }),
      event({ event_type: "fmea_row_removed", entity_type: "fmea_row", entity_id: "DF-034", old_value: "Open", new_value: null }),
      event({
        event_type: "severity_changed",
        entity_type: "fmea_row",
        entity_id: "DF-013",
        old_value: 4,
        new_value: 8,
        metadata: { direction: "increased" },
      }),
      event({
        event_type: "control_changed",
        entity_type: "fmea_row",
        entity_id: "DF-015",
        old_value: { prevention: "P", detection: "D1" },
        new_value: { prevention: "P", detection: "D2" },
      }),
    ]);
    const components = changeRows(r, "component");
    expect(components.map((c) => [c.change, c.id, c.old, c.new, c.details])).toEqual([
      ["added", "R8", "", "10k", ""],
      ["changed", "F1", "500mA", "750mA", "value: 500mA → 750mA; part_number: A → B"],
    ]);
    const rows = changeRows(r, "fmea_row");
    expect(rows.map((c) => [c.change, c.id, c.old, c.details])).toEqual([
      ["removed", "DF-034", "Open", ""],
      ["severity changed", "DF-013", "", "severity 4 → 8 (increased)"],
      ["controls changed", "DF-015", "", "detection control: D1 → D2"],
    ]);
    expect(countsText(components)).toBe("added 1, changed 1");
    expect(countsText(rows)).toBe("removed 1, changed 2");
    expect(countsText([])).toBe("");
  });
});
