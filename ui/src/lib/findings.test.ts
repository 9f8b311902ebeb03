import { describe, expect, it } from "vitest";
import type { Violation } from "../api/types";
import { countByCheck, findingsToCsv } from "./findings";
import { deltaKeys } from "./triage";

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
      "\uFEFFrun_id,check_id,severity,entity_type,entity_id,issue_code,location_hint,message,recommended_action,evidence,finding_key,waived,waiver_id,delta",
    );
    expect(csv).toBe(
      lines[0] +
        "\r\n" +
        'run-1,COVERAGE_GAP,error,component,R1,no_fmea_coverage,,"Value ""10k"", expected ""4k7""\nsecond line",Add an FMEA row for R1,"{""bom_value"":""10k""}",559e42d169b90b9d,no,,\r\n',
    );
  });

  it("starts with a byte-order mark, so a spreadsheet reads the arrow as UTF-8", () => {
    const csv = findingsToCsv("run-1", [finding({ check_id: "CONNECTIVITY_GAP", severity: "warning", entity_id: "U2→R4" })]);
    const bytes = new TextEncoder().encode(csv);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(csv.split("\r\n")[1]).toContain(",U2→R4,");
  });

  it("marks waived findings and the change against the previous run", () => {
    const waived = finding({ entity_id: "R1", finding_key: "k1" });
    const fresh = finding({ entity_id: "R2", finding_key: "k2" });
    const stayed = finding({ check_id: "ORPHAN_FMEA", severity: "warning", entity_id: "FMEA-1", finding_key: "k3" });
    const delta = deltaKeys({
      base_run_id: "run-0",
      new_findings: [{ delta_type: "new", finding_key: "k2" }],
      persistent_findings: [
        { delta_type: "persistent", finding_key: "k1" },
        { delta_type: "persistent", finding_key: "k3" },
      ],
    });
    const waivers = [
      { waiver_id: "W-7", check_id: "COVERAGE_GAP", entity: "R1", approved_by: "Ana", state: "active", created_at: "2026-03-01T10:00:00+00:00" },
      // Expired, so it no longer counts as waived.
      { waiver_id: "W-8", check_id: "COVERAGE_GAP", entity: "R2", approved_by: "Ana", state: "active", created_at: "2026-03-01T10:00:00+00:00", expires_at: "2026-03-02T00:00:00+00:00" },
    ];
    const tail = (line: string) => line.split(",").slice(-3).join(",");
    const lines = findingsToCsv("run-1", [waived, fresh, stayed], { waivers, delta, now: Date.parse("2026-03-05T00:00:00Z") }).split("\r\n");
    expect(lines.slice(1, 4).map(tail)).toEqual(["yes,W-7,persistent", "no,,new", "no,,persistent"]);
    // Without a previous run the delta column stays empty rather than guessing.
    expect(tail(findingsToCsv("run-1", [fresh], { waivers, delta: null }).split("\r\n")[1])).toBe("no,,");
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
