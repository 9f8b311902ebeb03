import { describe, expect, it } from "vitest";
import type { CheckResponse, RunArtifact, RunRecord } from "../api/types";
import { appReducer, initialModel, type AppAction, type AppModel } from "./appState";

const check = (run_id: string) => ({ run_id, score: 79, verdict: "FAIL" }) as CheckResponse;
const artifact = (run_id: string) => ({ run_id }) as RunArtifact;
const record: RunRecord = { gate_verdict: "FAIL", signoff: null, decision_trace: null };

const start = initialModel({ location: { route: "check", params: {} }, recent: [], reviewer: "" });
const run = (actions: AppAction[], from: AppModel = start) => actions.reduce(appReducer, from);

describe("appReducer", () => {
  it("shows a check at once and its stored run when that arrives", () => {
    const answered = run([{ type: "check-started", at: 1 }, { type: "check-answered", check: check("r2") }]);
    expect(answered.focus).toMatchObject({ runId: "r2", artifact: null, artifactLoading: true });
    expect(answered.revision).toBe(1);
    const read = run([{ type: "check-run-read", runId: "r2", artifact: artifact("r2"), record }, { type: "check-ended" }], answered);
    expect(read.focus).toMatchObject({ runId: "r2", check: check("r2"), artifact: artifact("r2"), artifactLoading: false });
    expect(read.checkStartedAt).toBeNull();
  });

  it("drops a stored run that arrives after another run took focus", () => {
    const other = run([
      { type: "check-answered", check: check("r2") },
      { type: "run-opened", runId: "r1", check: null, artifact: artifact("r1"), record },
    ]);
    const late = run([{ type: "check-run-read", runId: "r2", artifact: artifact("r2"), record }], other);
    expect(late.focus).toEqual(other.focus);
    expect(run([{ type: "check-run-unread", runId: "r2" }], other).focus).toEqual(other.focus);
  });

  it("keeps a fresh check's answer when its run is opened again, and clears a failed check", () => {
    const opened = run([
      { type: "check-answered", check: check("r2") },
      { type: "check-failed", error: "Config load failed" },
      { type: "run-opened", runId: "r2", check: null, artifact: artifact("r2"), record },
    ]);
    expect(opened.focus?.check).toEqual(check("r2"));
    expect(opened.checkError).toBeNull();
  });

  it("lets the latest run of a project just opened take focus only when nothing else has", () => {
    const first = { type: "first-run-read", runId: "r1", check: null, artifact: artifact("r1"), record } as const;
    expect(run([first]).focus?.runId).toBe("r1");
    expect(run([{ type: "check-answered", check: check("r2") }, first]).focus?.runId).toBe("r2");
  });

  it("keeps the three newest notices", () => {
    const notices = [1, 2, 3, 4].map((id): AppAction => ({ type: "notice", notice: { id, kind: "info", text: `n${id}` } }));
    expect(run(notices).notices.map((n) => n.id)).toEqual([2, 3, 4]);
    expect(run([...notices, { type: "notice-dismissed", id: 3 }]).notices.map((n) => n.id)).toEqual([2, 4]);
  });
});
