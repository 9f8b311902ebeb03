import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AppContext, type AppState } from "../app-context";
import { createApi, type Api } from "../api/client";
import { ApproverField } from "./ApproverField";
import { ReviewFlags } from "./ReviewFlags";

function context(api: Partial<Api>, reviewer = ""): AppState {
  const base = createApi(async () => new Response("{}", { status: 200 }));
  return {
    api: { ...base, ...api } as Api,
    projectRoot: "/boards/demo",
    focus: null,
    setFocus: vi.fn(),
    openRun: vi.fn(),
    reviewer,
    setReviewer: vi.fn(),
    notify: vi.fn(),
    navigate: vi.fn(),
    linkTo: vi.fn(),
    revision: 0,
    bumpRevision: vi.fn(),
    checkRunning: false,
    checkStartedAt: null,
    checkError: null,
    runCheck: vi.fn(),
  };
}

afterEach(cleanup);

describe("ReviewFlags", () => {
  const changed = [
    { waiver_id: "W-2026-001", check_id: "COVERAGE_GAP", entity_id: "R9", approved_digest: "aa", current_digest: "bb" },
  ];

  it("says nothing when the record holds", () => {
    const { container } = render(
      <AppContext.Provider value={context({})}>
        <ReviewFlags signedInputs={null} changedEvidence={[]} />
      </AppContext.Provider>,
    );
    expect(container.textContent).toBe("");
  });

  it("flags changed evidence and re-confirms it in one action", async () => {
    const reconfirmWaiver = vi.fn(async () => ({
      waiver_id: "W-2026-001", check_id: "COVERAGE_GAP", entity: "R9", state: "active", approved_by: "q.lead", created_at: "",
    }));
    const state = context({ reconfirmWaiver }, "chief");
    render(
      <AppContext.Provider value={state}>
        <ReviewFlags
          signedInputs={{ message: "signed-off inputs changed since sign-off", signoff_id: "S-2026-001", signed_run_id: "run-1", changed_inputs: ["bom"] }}
          changedEvidence={changed}
        />
      </AppContext.Provider>,
    );
    expect(screen.getByText("signed-off inputs changed since sign-off")).toBeTruthy();
    expect(screen.getByText("waived evidence changed: re-confirm")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Re-confirm W-2026-001" }));
    await waitFor(() => expect(reconfirmWaiver).toHaveBeenCalledWith("/boards/demo", "W-2026-001", "chief"));
    await waitFor(() => expect(screen.queryByText("waived evidence changed: re-confirm")).toBeNull());
    expect(state.bumpRevision).toHaveBeenCalled();
  });
});

describe("ApproverField", () => {
  it("offers the roster as a pick list and a text field without one", async () => {
    const onChange = vi.fn();
    const governance = vi.fn(async () => ({ approvers: ["Ana Ruiz", "Ben"], two_person_checks: [] }));
    render(
      <AppContext.Provider value={context({ governance })}>
        <ApproverField label="Approved by" name="approved_by" value="ana ruiz" onChange={onChange} />
      </AppContext.Provider>,
    );
    const select = (await screen.findByLabelText("Approved by (approver roster)")) as HTMLSelectElement;
    expect(select.value).toBe("Ana Ruiz");
    fireEvent.change(select, { target: { value: "Ben" } });
    expect(onChange).toHaveBeenCalledWith("Ben");
    cleanup();

    render(
      <AppContext.Provider value={context({ governance: vi.fn(async () => ({ approvers: null, two_person_checks: [] })) })}>
        <ApproverField label="Approved by" name="approved_by" value="" onChange={onChange} />
      </AppContext.Provider>,
    );
    expect((await screen.findByLabelText(/^Approved by/)).tagName).toBe("INPUT");
  });
});
