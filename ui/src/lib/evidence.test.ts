import { describe, expect, it } from "vitest";
import type { RunArtifact } from "../api/types";
import { violation as v } from "../testing/violation";
import { buildEvidenceIndex, evidenceSides, inputFiles, resolvePath } from "./evidence";

// One run's findings around U2: its value mismatch (BOM and FMEA row DF-7),
// two uncovered connections on net VBAT, a missing cause on DF-7.
const findings = [
  v({ check_id: "COMPONENT_MISMATCH", entity_id: "U2", entity_type: "component", evidence: { bom_value: "LM317", bom_part_number: "LM317T", fmea_item: "Regulator 7805", fmea_id: "DF-7" } }),
  v({ check_id: "CONNECTIVITY_GAP", severity: "warning", entity_id: "U2→R4", entity_type: "connection", evidence: { from_ref: "U2", to_ref: "R4", net_name: "VBAT" } }),
  v({ check_id: "CONNECTIVITY_GAP", severity: "warning", entity_id: "R4→C9", entity_type: "connection", evidence: { from_ref: "R4", to_ref: "C9", net_name: "VBAT" } }),
  v({ check_id: "MISSING_CAUSE", severity: "warning", entity_id: "DF-7", entity_type: "fmea_row", evidence: { fmea_id: "DF-7", failure_mode: "No output", item: "Regulator 7805" } }),
  v({ check_id: "ORPHAN_FMEA", severity: "warning", entity_id: "U9", entity_type: "fmea_row", evidence: { fmea_id: "DF-8", fmea_item: "Spare" } }),
];
const index = buildEvidenceIndex(findings);

describe("evidenceSides", () => {
  it("gathers the BOM row, FMEA rows and net of a connection from the whole run", () => {
    const sides = evidenceSides(1, findings, index);
    expect(sides.bom).toEqual([
      { ref: "U2", facts: [["bom_value", "LM317"], ["bom_part_number", "LM317T"]] },
      { ref: "R4", facts: [] },
    ]);
    // DF-7 is named by the mismatch on U2; its facts come from both findings on it.
    expect(sides.fmea).toEqual([
      { id: "DF-7", facts: [["fmea_item", "Regulator 7805"], ["fmea_id", "DF-7"], ["failure_mode", "No output"], ["item", "Regulator 7805"]] },
    ]);
    expect(sides.net).toEqual({ name: "VBAT", members: ["C9", "R4", "U2"], connections: 2 });
    expect(sides.related).toEqual([0, 2, 3]);
    expect(sides.other).toEqual([]);
  });

  it("keeps an orphan reference off the BOM side and its row on the FMEA side", () => {
    const sides = evidenceSides(4, findings, index);
    expect(sides.bom).toEqual([]);
    expect(sides.fmea.map((f) => f.id)).toEqual(["DF-8"]);
    expect(sides.net).toBeNull();
  });
});

describe("input files", () => {
  it.each([
    ["/boards/sn3", "bom.csv", "/boards/sn3/bom.csv"],
    ["/boards/sn3/", "./bom.csv", "/boards/sn3/bom.csv"],
    ["/boards/sn3", "/data/bom.csv", "/data/bom.csv"],
    ["C:\\boards\\sn3", "bom.csv", "C:\\boards\\sn3\\bom.csv"],
    ["C:\\boards\\sn3", "D:\\bom.csv", "D:\\bom.csv"],
  ])("%s + %s", (root, path, expected) => {
    expect(resolvePath(root, path)).toBe(expected);
  });

  it("lists the configured inputs in BOM, FMEA, schematic order", () => {
    const artifact = { inputs: { netlist: { path: "b.kicad_sch", sha256: "" }, bom: { path: "bom.csv", sha256: "" }, config: { path: "/p/.tarven.yml", sha256: "" } } } as unknown as RunArtifact;
    expect(inputFiles(artifact, "/p").map((f) => [f.kind, f.path])).toEqual([
      ["bom", "/p/bom.csv"],
      ["netlist", "/p/b.kicad_sch"],
    ]);
  });
});
