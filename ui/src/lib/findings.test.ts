import { describe, expect, it } from "vitest";
import type { Violation } from "../api/types";
import { countByCheck, coveringWaiver, filterFindings, findingsToCsv } from "./findings";

function finding(overrides: Partial<Violation>): Violation {
  return {
    check_id: "COVERAGE_GAP",
    severity: "error",
    entity_id: "R1",
    message: "Component R1 has no FMEA coverage",
    recommended_action: "Add an FMEA row for R1",
    evidence: {},
    entity_type: "component",
    issue_code: "no_fmea_coverage",
    location_hint: "",
    finding_key: "559e42d169b90b9d",
    ...overrides,
  };
}

const findings = [
  finding({}),
  finding({ check_id: "ORPHAN_FMEA", severity: "warning", entity_id: "FMEA-007", message: "Row names U9, which is not in the BOM", finding_key: "a1" }),
  finding({ check_id: "SAFETY_NO_TEST", entity_id: "U5", message: "Safety row without test", evidence: { detection_control: "", fmea_id: "FMEA-012" }, finding_key: "b2" }),
  finding({ check_id: "ORPHAN_FMEA", severity: "warning", entity_id: "FMEA-008", message: "Überspannung row names Q3", finding_key: "c3" }),
];

describe("filterFindings", () => {
  const ids = (list: Violation[]) => list.map((v) => v.entity_id);
  it.each([
    ["no filter keeps all, in order", { severity: "", checkId: "", text: "" }, ["R1", "FMEA-007", "U5", "FMEA-008"]],
    ["by severity", { severity: "warning", checkId: "", text: "" }, ["FMEA-007", "FMEA-008"]],
    ["by check", { severity: "", checkId: "SAFETY_NO_TEST", text: "" }, ["U5"]],
    ["severity and check together", { severity: "error", checkId: "ORPHAN_FMEA", text: "" }, []],
    ["text is case-insensitive", { severity: "", checkId: "", text: "bom" }, ["FMEA-007"]],
    ["every word must match", { severity: "", checkId: "", text: "row  q3" }, ["FMEA-008"]],
    ["non-ASCII case folding", { severity: "", checkId: "", text: "ÜBERSPANNUNG" }, ["FMEA-008"]],
    ["evidence values are searched", { severity: "", checkId: "", text: "fmea-012" }, ["U5"]],
    ["finding key is searched", { severity: "", checkId: "", text: "559e42d1" }, ["R1"]],
  ])("%s", (_name, filter, expected) => {
    expect(ids(filterFindings(findings, filter))).toEqual(expected);
  });
});

it("counts findings per check in first-seen order", () => {
  expect(countByCheck(findings)).toEqual([
    { checkId: "COVERAGE_GAP", count: 1 },
    { checkId: "ORPHAN_FMEA", count: 2 },
    { checkId: "SAFETY_NO_TEST", count: 1 },
  ]);
});

describe("findingsToCsv", () => {
  it("writes a header and one quoted row per finding", () => {
    const csv = findingsToCsv("run-1", [
      finding({ message: 'Value "10k", expected "4k7"\nsecond line', evidence: { bom_value: "10k" } }),
    ]);
    const lines = csv.split("\r\n");
    expect(lines[0]).toBe(
      "run_id,check_id,severity,entity_type,entity_id,issue_code,location_hint,message,recommended_action,evidence,finding_key",
    );
    expect(csv).toBe(
      lines[0] +
        "\r\n" +
        'run-1,COVERAGE_GAP,error,component,R1,no_fmea_coverage,,"Value ""10k"", expected ""4k7""\nsecond line",Add an FMEA row for R1,"{""bom_value"":""10k""}",559e42d169b90b9d\r\n',
    );
  });

  it("keeps spreadsheet formulas from running", () => {
    const csv = findingsToCsv("run-1", [finding({ entity_id: "=HYPERLINK(\"http://x\")", message: "+1", recommended_action: "@SUM(A1)" })]);
    const row = csv.split("\r\n")[1];
    expect(row).toContain(`"'=HYPERLINK(""http://x"")"`);
    expect(row).toContain(",'+1,'@SUM(A1),");
  });

  it("writes only the header for a run without findings", () => {
    expect(findingsToCsv("run-1", []).split("\r\n")).toHaveLength(2);
  });
});

describe("coveringWaiver", () => {
  const w = (waiver_id: string, check_id: string, entity: string | null, scope = "entity") => ({
    waiver_id,
    check_id,
    entity,
    scope,
    approved_by: "Ana",
  });
  const r1 = finding({});
  it.each([
    ["same check and entity", [w("W-1", "COVERAGE_GAP", "R1")], "W-1"],
    ["another entity", [w("W-1", "COVERAGE_GAP", "R2")], null],
    ["no entity covers every entity", [w("W-1", "COVERAGE_GAP", null)], "W-1"],
    ["project scope ignores the entity", [w("W-1", "COVERAGE_GAP", "R2", "project")], "W-1"],
    ["another check", [w("W-1", "ORPHAN_FMEA", "R1")], null],
    ["the first match wins", [w("W-1", "COVERAGE_GAP", "R9"), w("W-2", "COVERAGE_GAP", "R1"), w("W-3", "COVERAGE_GAP", null)], "W-2"],
  ])("%s", (_name, waivers, expected) => {
    expect(coveringWaiver(r1, waivers)?.waiver_id ?? null).toBe(expected);
  });
  it("never covers a warning", () => {
    expect(coveringWaiver(finding({ severity: "warning" }), [w("W-1", "COVERAGE_GAP", null)])).toBeNull();
  });
});
