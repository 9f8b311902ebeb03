import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { createApi, type Api } from "../api/client";
import type { ChangeCheckResponse, RunArtifact, WatchRun, WatchStatusResponse } from "../api/types";

const RUN = "run-20261221-100000-abc123";

const artifact = {
  schema_version: "0.4",
  run_id: RUN,
  timestamp: "2026-12-21T10:00:00+00:00",
  project: { name: "demo", project_id: "DEMO", baseline_id: "B-1", change_id: null },
  inputs: {},
  result: { score: 64, verdict: "FAIL", pass_threshold: 85, warn_threshold: 60 },
  violations: [],
  summary: {},
} as unknown as RunArtifact;

function fakeApi(overrides: Partial<Api> = {}): Api {
  const base = createApi(async () => new Response("{}", { status: 200 }));
  return {
    ...base,
    history: vi.fn(async () => []),
    rules: vi.fn(async () => ({ rules: [], total: 9, enabled_count: 9 })),
    project: vi.fn(async (root: string) => ({
      project_root: root,
      is_project: true,
      config_path: `${root}/.tarven.yml`,
      suggested_root: null,
      message: null,
    })),
    getRunRecord: vi.fn(async () => ({ artifact, record: null })),
    getRun: vi.fn(async () => artifact),
    waivers: vi.fn(async () => []),
    allWaivers: vi.fn(async () => []),
    comments: vi.fn(async () => []),
    diff: vi.fn(async () => ({
      base_run_id: "",
      current_run_id: RUN,
      new_count: 0,
      resolved_count: 0,
      persistent_count: 0,
      new_findings: [],
      resolved_findings: [],
      persistent_findings: [],
    })),
    stopWatch: vi.fn(async () => status(false, [])),
    ...overrides,
  } as Api;
}

function status(watching: boolean, runs: WatchRun[]): WatchStatusResponse {
  return {
    project_root: "/boards/demo",
    watching,
    files: [".tarven.yml", "bom.csv", "dfmea.xlsx"],
    config_error: null,
    last_seq: runs.at(-1)?.seq ?? 0,
    runs,
  };
}

const watchedRun: WatchRun = {
  seq: 1,
  timestamp: "2026-12-21T10:00:00+00:00",
  changed: ["bom.csv"],
  run_id: RUN,
  verdict: "FAIL",
  score_verdict: "FAIL",
  score: 64,
  violations_count: 4,
  compared: true,
  new_findings: [
    { finding_key: "k1", check_id: "COVERAGE_GAP", severity: "error", entity_id: "R99", message: "R99 is not covered" },
  ],
  resolved_findings: [],
  error: null,
  already_filed: false,
};

async function openProject(path = "/boards/demo") {
  fireEvent.change(screen.getByLabelText("Folder path"), { target: { value: path } });
  fireEvent.click(screen.getByRole("button", { name: "Open project" }));
  await screen.findByRole("heading", { name: "Check & results" });
}

beforeEach(() => {
  window.localStorage.clear();
  window.location.hash = "";
});
afterEach(cleanup);

describe("the live review", () => {
  it("watches the inputs while switched on and shows each new run with its new findings", async () => {
    let runs: WatchRun[] = [];
    const api = fakeApi({
      startWatch: vi.fn(async () => status(true, [])),
      watchStatus: vi.fn(async () => status(true, runs)),
    });
    render(<App api={api} />);
    await openProject();
    fireEvent.click(screen.getByRole("switch", { name: "Watch inputs" }));
    expect(await screen.findByText(/Watching \.tarven\.yml, bom\.csv, dfmea\.xlsx/)).toBeTruthy();
    expect(api.startWatch).toHaveBeenCalledWith("/boards/demo");

    runs = [watchedRun];
    const panel = await screen.findByLabelText("Watch inputs", { selector: "section" });
    await within(panel).findByText("1 new, 0 resolved", { exact: false }, { timeout: 4000 });
    expect(within(panel).getByText("R99").closest("li")?.className).toContain("watch-finding-new");
    await waitFor(() => expect(api.getRunRecord).toHaveBeenCalledWith("/boards/demo", RUN));

    fireEvent.click(screen.getByRole("switch", { name: "Watch inputs" }));
    await waitFor(() => expect(api.stopWatch).toHaveBeenCalledWith("/boards/demo"));
    expect(screen.queryByLabelText("Watch inputs", { selector: "section" })).toBeNull();
  });

  it("compares two revision folders and shows the rule findings and what changed", async () => {
    const answer: ChangeCheckResponse = {
      report: {
        version: "0.1.0",
        verdict: "FAIL",
        metadata: {},
        errors: [
          {
            rule_id: "TRACE_NEW_COMPONENT",
            severity: "error",
            category: "TRACE_FAIL",
            entity_id: "R8",
            message: "New component R8 has no FMEA row",
            recommended_action: "Add a DFMEA row for R8",
          },
        ],
        warnings: [],
        diff_summary: [
          {
            event_type: "component_added",
            entity_type: "component",
            entity_id: "R8",
            old_value: null,
            new_value: "10k",
            metadata: {},
          },
        ],
      },
      old: { kind: "folder", name: "/boards/demo", label: "folder /boards/demo", bom: null, fmea: null },
      new: { kind: "folder", name: "/boards/rev-c", label: "folder /boards/rev-c", bom: null, fmea: null },
      markdown: "# Change review: FAIL\n",
    };
    const api = fakeApi({ changeCheck: vi.fn(async () => answer) });
    render(<App api={api} />);
    await openProject();
    fireEvent.click(screen.getByRole("link", { name: "Compare revisions" }));
    await screen.findByRole("heading", { name: "Compare revisions" });
    const newSide = screen.getByRole("group", { name: "New revision" });
    fireEvent.change(within(newSide).getByRole("textbox"), { target: { value: "/boards/rev-c" } });
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));

    const report = await screen.findByLabelText("Change report");
    expect(api.changeCheck).toHaveBeenCalledWith({
      project_root: "/boards/demo",
      old_folder: "/boards/demo",
      new_folder: "/boards/rev-c",
    });
    expect(within(report).getByText("New component R8 has no FMEA row")).toBeTruthy();
    expect(within(report).getByText("Components (added 1)")).toBeTruthy();
    expect(within(report).getByRole("button", { name: "Export Markdown" })).toBeTruthy();
  });
});
