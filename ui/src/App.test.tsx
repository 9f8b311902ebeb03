import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "./App";
import { ApiError, createApi, type Api } from "./api/client";
import type { CheckResponse, RunArtifact, RunRecord, TraceStep } from "./api/types";

const RUN = "run-20260301-100000-abc123";

const artifact = {
  schema_version: "0.4",
  run_id: RUN,
  timestamp: "2026-03-01T10:00:00+00:00",
  tool_version: "0.4.0",
  project: { name: "demo", project_id: "DEMO", baseline_id: "B-20260301-001", change_id: null },
  inputs: { bom: { path: "bom.csv", sha256: "ab".repeat(32) } },
  scoring: { score: 79, score_model_version: "1.0", rule_set_version: "0.4", weights_hash: "12345678" },
  result: { score: 79, verdict: "FAIL", pass_threshold: 85, warn_threshold: 60 },
  sub_scores: [{ category: "completeness", score: 85, max_deduction: 390, actual_deduction: 15, violation_count: 1 }],
  coverage_disclaimer: { measured: ["BOM↔FMEA coverage"], not_measured: ["Test execution results"] },
  score_breakdown: [{ check_id: "COVERAGE_GAP", count: 1, weight: 15, deducted: 15 }],
  violations: [
    {
      check_id: "COVERAGE_GAP",
      severity: "error",
      entity_id: "R7",
      message: "Component R7 is not covered by any FMEA row",
      recommended_action: "Add an FMEA row that names R7",
      evidence: { bom_value: "4k7" },
      entity_type: "component",
      issue_code: "no_fmea_coverage",
      location_hint: "",
      finding_key: "0011223344556677",
    },
    {
      check_id: "ORPHAN_FMEA",
      severity: "warning",
      entity_id: "FMEA-009",
      message: "FMEA row names U12, which the BOM lacks",
      recommended_action: "",
      evidence: {},
      entity_type: "fmea_row",
      issue_code: "unknown_component",
      location_hint: "",
      finding_key: "8899aabbccddeeff",
    },
  ],
  gate_verdict: { verdict: "FAIL" },
  score: 79,
  summary: { total_components: 12, covered_components: 11, total_fmea_rows: 14, errors: 1, warnings: 1 },
} as unknown as RunArtifact;

const checkResponse: CheckResponse = {
  run_id: RUN,
  score: 79,
  verdict: "FAIL",
  gate_verdict: {
    verdict: "FAIL",
    requires_human_signoff: false,
    signoff_status: "NOT_REQUIRED",
    approval_state: "NOT_APPLICABLE",
    rationale: "",
  },
  delta: null,
  violations_count: 2,
  decision_trace: ["blocking_violations_check: Identify blocking (ERROR severity) violations [APPLIED]"],
};

function fakeApi(overrides: Partial<Api> = {}): Api {
  const base = createApi(async () => new Response("{}", { status: 200 }));
  return {
    ...base,
    history: vi.fn(async () => []),
    rules: vi.fn(async () => ({ rules: [], total: 9, enabled_count: 9 })),
    check: vi.fn(async () => checkResponse),
    project: vi.fn(async (root: string) => ({
      project_root: root,
      is_project: true,
      config_path: `${root}/.tarven.yml`,
      suggested_root: null,
      message: null,
    })),
    getRun: vi.fn(async () => artifact),
    getRunRecord: vi.fn(async () => ({ artifact, record: null })),
    waivers: vi.fn(async () => []),
    allWaivers: vi.fn(async () => []),
    signoffStatus: vi.fn(async () => ({ run_id: RUN, status: "NONE", signoff: null })),
    comments: vi.fn(async () => []),
    ...overrides,
  } as Api;
}

async function openProject(path = "/boards/demo") {
  fireEvent.change(screen.getByLabelText("Folder path"), { target: { value: path } });
  fireEvent.click(screen.getByRole("button", { name: "Open project" }));
}

beforeEach(() => {
  window.localStorage.clear();
  window.location.hash = "";
});
afterEach(cleanup);

describe("App", () => {
  it("shows the service's message when a folder cannot be opened", async () => {
    const api = fakeApi({
      project: vi.fn(async () => {
        throw new ApiError("Project root does not exist: /nope", 404);
      }),
    });
    render(<App api={api} />);
    await openProject("/nope");
    expect(await screen.findByText("Project root does not exist: /nope")).toBeTruthy();
    expect(screen.getByText("No project open")).toBeTruthy();
  });

  it("refuses a folder that is no project before reading anything, and offers the project a state folder belongs to", async () => {
    const project = vi.fn(async (root: string) =>
      root === "/boards/demo/.tarven"
        ? {
            project_root: root,
            is_project: false,
            config_path: `${root}/.tarven.yml`,
            suggested_root: "/boards/demo",
            message: "/boards/demo/.tarven is the state folder of the project /boards/demo, not a project. Open /boards/demo instead.",
          }
        : { project_root: root, is_project: true, config_path: `${root}/.tarven.yml`, suggested_root: null, message: null },
    );
    const api = fakeApi({ project });
    render(<App api={api} />);
    await openProject("/boards/demo/.tarven");
    expect(await screen.findByText(/is the state folder of the project \/boards\/demo/)).toBeTruthy();
    expect(api.history).not.toHaveBeenCalled();
    expect(screen.getByText("No project open")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open /boards/demo" }));
    await waitFor(() => expect(api.history).toHaveBeenCalledWith("/boards/demo"));
  });

  it("runs a check, shows both verdicts and expands a finding", async () => {
    const api = fakeApi();
    render(<App api={api} />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    await waitFor(() => expect(api.check).toHaveBeenCalledWith(expect.objectContaining({ project_root: "/boards/demo", compare_latest: true })));
    const verdict = await screen.findByRole("region", { name: "Verdict" });
    expect(within(verdict).getByText("Gate verdict")).toBeTruthy();
    expect(within(verdict).getByText("79")).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "Findings (2)" }));
    fireEvent.change(screen.getByLabelText("Severity"), { target: { value: "error" } });
    expect(screen.getByText("1 of 2 findings shown")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("grid", { name: "Findings" })).getByText("R7"));
    const details = screen.getByRole("region", { name: "Finding details" });
    expect(within(details).getByText("Add an FMEA row that names R7")).toBeTruthy();
    expect(within(details).getByText("0011223344556677")).toBeTruthy();
    // The BOM side shows what the run recorded of the component.
    expect(within(within(details).getByRole("region", { name: "BOM" })).getByText("4k7")).toBeTruthy();
    expect(within(details).getByRole("button", { name: /^Waive this finding/ })).toBeTruthy();
  });

  it("keeps a failed check's detail on screen and the controls usable", async () => {
    const api = fakeApi({
      check: vi.fn(async () => {
        throw new ApiError("Config load failed: Config file not found: /boards/demo/.tarven.yml", 500);
      }),
    });
    render(<App api={api} />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    expect(await screen.findByText("Config load failed: Config file not found: /boards/demo/.tarven.yml")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Run check" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("marks the result on screen as the earlier run's when a check fails", async () => {
    let fail = false;
    const api = fakeApi({
      check: vi.fn(async () => {
        if (fail) throw new ApiError("Input parsing failed: /boards/demo/bom.csv: The BOM is neither CSV text nor a workbook: it holds binary data", 500);
        return checkResponse;
      }),
    });
    render(<App api={api} />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    await screen.findByRole("region", { name: "Verdict" });
    expect(screen.queryByText(/This check failed/)).toBeNull();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Run check" }));
    expect(await screen.findByText("This check failed, so it has no result.")).toBeTruthy();
    expect(screen.getByText(/demo\/bom.csv: The BOM is neither CSV text/)).toBeTruthy();
    expect(document.querySelector(".results.stale")).not.toBeNull();
  });

  it("shows a reopened run's decided verdict first and why, with the finding one click away", async () => {
    const step = (name: string, output: Record<string, unknown>, input: Record<string, unknown> = {}): TraceStep => ({
      step: name,
      description: `About ${name}`,
      input_state: input,
      output_state: output,
      applied: true,
    });
    const record: RunRecord = {
      gate_verdict: "CONDITIONAL",
      signoff: { signoff_id: "S-2026-001", decision: "approved", state: "pending", reviewer: "q.lead", timestamp: "2026-03-01T11:00:00+00:00" },
      decision_trace: [
        step("blocking_violations_check", { blocking_violations_count: 1, blocking_violation_ids: ["0011223344556677"] }),
        step("waiver_application", { waived_violations_count: 1, remaining_blocking_count: 0, matched_waiver_ids: ["W-2026-001"] }, { strict_no_waiver: false }),
        step("verdict_determination", { verdict: "CONDITIONAL", reason: "1 blocking violation(s) waived", requires_signoff: true }, { score: 79 }),
      ],
    };
    const summary = { run_id: RUN, timestamp: "2026-03-01T10:00:00+00:00", project_id: "DEMO", baseline_id: "B", score: 79, verdict: "FAIL", violations_count: 2, gate_verdict: "CONDITIONAL", signoff: record.signoff };
    const api = fakeApi({
      history: vi.fn(async () => [summary]),
      getRunRecord: vi.fn(async () => ({ artifact, record })),
      allWaivers: vi.fn(async () => [
        { waiver_id: "W-2026-001", check_id: "COVERAGE_GAP", entity: "R7", state: "active", approved_by: "a.approver", created_at: "2026-03-01T10:01:00+00:00", scope: "entity", expires_at: null },
      ]),
    });
    render(<App api={api} />);
    await openProject();
    const verdict = await screen.findByRole("region", { name: "Verdict" });
    expect(within(verdict).getByText("CONDITIONAL")).toBeTruthy();
    expect(within(verdict).getByText("score 79, FAIL by score")).toBeTruthy();
    expect(await within(verdict).findByText("1 error waived: approved by q.lead")).toBeTruthy();
    fireEvent.click(within(verdict).getByRole("button", { name: "COVERAGE_GAP R7 waived by W-2026-001 (approved by a.approver)" }));
    expect(await screen.findByText("Add an FMEA row that names R7")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Findings (2)" }).getAttribute("aria-selected")).toBe("true");

    fireEvent.click(screen.getByRole("tab", { name: "Decision trace" }));
    expect(screen.getByText("Matched waivers:")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Summary"));
    expect(screen.getByText("waiver_application: About waiver_application [APPLIED]")).toBeTruthy();
    expect(screen.queryByText("Matched waivers:")).toBeNull();
    fireEvent.click(screen.getByLabelText("Detailed"));
    expect(screen.getByText("strict_no_waiver")).toBeTruthy();
  });

  it("shows the composed verdict of the last check again after a restart", async () => {
    const summary = { run_id: RUN, timestamp: "2026-03-01T10:00:00+00:00", project_id: "DEMO", baseline_id: "B", score: 79, verdict: "FAIL", violations_count: 2 };
    const first = fakeApi();
    render(<App api={first} />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    await screen.findByText("Gate verdict");
    cleanup();

    window.location.hash = "#/check";
    const again = fakeApi({ history: vi.fn(async () => [summary]) });
    render(<App api={again} />);
    const verdict = await screen.findByRole("region", { name: "Verdict" });
    expect(within(verdict).getByText("Gate verdict")).toBeTruthy();
    expect(again.check).not.toHaveBeenCalled();
  });

  it("creates a waiver from a finding with the check and entity filled in", async () => {
    const createWaiver = vi.fn(async () => ({
      waiver_id: "W-2026-001",
      check_id: "COVERAGE_GAP",
      entity: "R7",
      state: "active",
      approved_by: "Ana",
      created_at: "2026-03-01T10:05:00+00:00",
    }));
    const api = fakeApi({ createWaiver });
    render(<App api={api} />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    fireEvent.click(await screen.findByRole("tab", { name: "Findings (2)" }));
    fireEvent.click(within(screen.getByRole("grid", { name: "Findings" })).getByText("R7"));
    fireEvent.click(screen.getByRole("button", { name: /^Waive this finding/ }));

    const dialog = await screen.findByRole("dialog", { name: "Waive a finding" });
    expect((within(dialog).getByLabelText(/^Entity/) as HTMLInputElement).value).toBe("R7");
    fireEvent.click(within(dialog).getByRole("button", { name: "Record waiver" }));
    expect(await within(dialog).findByText("Name the approver of the waiver.")).toBeTruthy();
    expect(createWaiver).not.toHaveBeenCalled();

    fireEvent.change(within(dialog).getByLabelText(/^Approved by/), { target: { value: "Ana" } });
    fireEvent.change(within(dialog).getByLabelText(/^Rationale/), { target: { value: "Covered by the board-level FMEA" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Record waiver" }));
    await waitFor(() =>
      expect(createWaiver).toHaveBeenCalledWith({
        project_root: "/boards/demo",
        check_id: "COVERAGE_GAP",
        entity: "R7",
        approved_by: "Ana",
        rationale: "Covered by the board-level FMEA",
        expires_at: expect.stringMatching(/^\d{4}-\d{2}-\d{2}T23:59:59\+00:00$/),
        scope: "entity",
      }),
    );
    expect(await screen.findByRole("button", { name: "Run check again" })).toBeTruthy();
  });

  it("triages from the keyboard and waives a selection with one rationale", async () => {
    const many = {
      ...artifact,
      violations: [
        ...artifact.violations,
        { ...artifact.violations[0], entity_id: "R8", message: "Component R8 is not covered", finding_key: "1111111111111111" },
      ],
    } as RunArtifact;
    let n = 0;
    const createWaiver = vi.fn(async (req: { check_id: string; entity: string; approved_by: string }) => ({
      waiver_id: `W-2026-00${++n}`,
      check_id: req.check_id,
      entity: req.entity,
      state: "active",
      approved_by: req.approved_by,
      created_at: "2026-03-01T10:05:00+00:00",
    }));
    const api = fakeApi({ getRunRecord: vi.fn(async () => ({ artifact: many, record: null })), createWaiver });
    render(<App api={api} />);
    await openProject();
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    fireEvent.click(await screen.findByRole("tab", { name: "Findings (3)" }));
    const grid = screen.getByRole("grid", { name: "Findings" });
    const body = grid.querySelector(".vgrid-body") as HTMLElement;
    const press = (key: string) => fireEvent.keyDown(body, { key });

    press("j");
    press("Enter");
    const details = screen.getByRole("region", { name: "Finding details" });
    expect(within(details).getByRole("heading", { name: "COVERAGE_GAP on R7" })).toBeTruthy();
    // With the details open they follow the cursor.
    press("j");
    expect(within(details).getByRole("heading", { name: "ORPHAN_FMEA on FMEA-009" })).toBeTruthy();
    // A warning needs no waiver: w says so instead of opening the dialog.
    press("w");
    expect(screen.getByText(/Warnings do not need a waiver/)).toBeTruthy();

    press("x");
    press("j");
    press("x");
    press("k");
    press("k");
    press("x");
    expect(screen.getByRole("group", { name: "Selected findings" }).textContent).toMatch(/^3 selected/);
    press("w");
    const dialog = await screen.findByRole("dialog", { name: "Waive the selected findings" });
    expect(within(dialog).getByText(/2 waivers for 3 selected findings \(1 passed over/)).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText(/^Approved by/), { target: { value: "Ana" } });
    fireEvent.change(within(dialog).getByLabelText(/^Rationale/), { target: { value: "Both are fitted on the test jig only" } });
    fireEvent.change(within(dialog).getByLabelText("Expires on"), { target: { value: "2027-01-31" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Record 2 waivers" }));
    await waitFor(() => expect(createWaiver).toHaveBeenCalledTimes(2));
    expect(createWaiver.mock.calls.map(([req]) => req.entity)).toEqual(["R7", "R8"]);
    // The waivers cover the whole chosen day, as the dialog says.
    expect(createWaiver.mock.calls.map(([req]) => (req as { expires_at?: string }).expires_at)).toEqual([
      "2027-01-31T23:59:59+00:00",
      "2027-01-31T23:59:59+00:00",
    ]);
    expect(createWaiver.mock.calls.every(([req]) => (req as { rationale?: string }).rationale === "Both are fitted on the test jig only")).toBe(true);
    expect(await screen.findByRole("button", { name: "Run check again" })).toBeTruthy();
  });
});
