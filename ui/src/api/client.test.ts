import { describe, expect, it, vi } from "vitest";
import { ApiError, createApi, type Api } from "./client";

function jsonResponse(status: number, body: unknown, statusText = ""): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    statusText,
    headers: { "Content-Type": "application/json" },
  });
}

function recordingApi(answer: () => Response = () => jsonResponse(200, {})) {
  const calls: { url: string; method: string; body: unknown }[] = [];
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, method: init?.method ?? "GET", body: init?.body ? JSON.parse(String(init.body)) : undefined });
    return answer();
  });
  return { api: createApi(fetchMock), calls };
}

describe("request forms", () => {
  const root = "/home/ana/boards/power stage";
  const cases: { name: string; call: (api: ReturnType<typeof createApi>) => Promise<unknown>; method: string; url: string; body?: unknown }[] = [
    { name: "health", call: (a) => a.health(), method: "GET", url: "/gate/health" },
    {
      name: "check",
      call: (a) => a.check({ project_root: root, compare_latest: true, trace_detail: "detailed" }),
      method: "POST",
      url: "/gate/check",
      body: { project_root: root, compare_latest: true, trace_detail: "detailed" },
    },
    {
      name: "history encodes the folder",
      call: (a) => a.history(root),
      method: "GET",
      url: "/gate/history?project_root=%2Fhome%2Fana%2Fboards%2Fpower+stage",
    },
    {
      name: "run id is one path segment",
      call: (a) => a.getRun("/p", "../x/y"),
      method: "GET",
      url: "/gate/run/..%2Fx%2Fy?project_root=%2Fp",
    },
    { name: "delete one run", call: (a) => a.deleteRun("/p", "run-1"), method: "DELETE", url: "/gate/run/run-1?project_root=%2Fp" },
    {
      name: "delete several runs",
      call: (a) => a.deleteRuns("/p", ["a", "b"]),
      method: "POST",
      url: "/gate/runs/delete",
      body: { project_root: "/p", run_ids: ["a", "b"] },
    },
    {
      name: "diff sends null for the defaults",
      call: (a) => a.diff({ project_root: "/p", run_id: "", baseline: undefined }),
      method: "POST",
      url: "/gate/diff",
      body: { project_root: "/p", run_id: null, baseline: null },
    },
    {
      name: "waiver goes in the query, no body",
      call: (a) =>
        a.createWaiver({ project_root: "/p", check_id: "COVERAGE_GAP", entity: "R1→U2", approved_by: "Ana", rationale: "ok & fine" }),
      method: "POST",
      url: "/gate/waiver?project_root=%2Fp&check_id=COVERAGE_GAP&entity=R1%E2%86%92U2&approved_by=Ana&rationale=ok+%26+fine",
    },
    {
      name: "waiver with an expiry",
      call: (a) =>
        a.createWaiver({ project_root: "/p", check_id: "COVERAGE_GAP", entity: "R1", approved_by: "Ana", rationale: "ok", expires_at: "2027-01-31" }),
      method: "POST",
      url: "/gate/waiver?project_root=%2Fp&check_id=COVERAGE_GAP&entity=R1&approved_by=Ana&rationale=ok&expires_at=2027-01-31",
    },
    {
      name: "comments pass only the filters given",
      call: (a) => a.comments("/p", { target_type: "violation", target_id: "559e42d169b90b9d" }),
      method: "GET",
      url: "/gate/comments?project_root=%2Fp&target_type=violation&target_id=559e42d169b90b9d",
    },
    {
      name: "audit paging",
      call: (a) => a.audit("/p", { action: "signoff.", limit: 25, offset: 50 }),
      method: "GET",
      url: "/gate/audit?project_root=%2Fp&action=signoff.&limit=25&offset=50",
    },
    { name: "rules without a project", call: (a) => a.rules(), method: "GET", url: "/gate/rules" },
    {
      name: "sign-off",
      call: (a) => a.signoff({ project_root: "/p", run_id: "r", decision: "approved", reviewer: "Ana", rationale: "" }),
      method: "POST",
      url: "/gate/signoff",
      body: { project_root: "/p", run_id: "r", decision: "approved", reviewer: "Ana", rationale: "" },
    },
  ];

  it.each(cases)("$name", async ({ call, method, url, body }) => {
    const { api, calls } = recordingApi(() => jsonResponse(200, { runs: [], waivers: [], comments: [], baselines: [] }));
    await call(api);
    expect(calls).toEqual([{ url, method, body }]);
  });

  it("unwraps list answers", async () => {
    const { api } = recordingApi(() => jsonResponse(200, { runs: [{ run_id: "run-1" }] }));
    expect(await api.history("/p")).toEqual([{ run_id: "run-1" }]);
  });
});

describe("governance listings", () => {
  const broken = [{ file: "W-broken.json", reason: "not JSON" }];
  const lists = [
    { key: "waivers", url: "/gate/waivers?project_root=%2Fp&state=all", listing: (a: Api) => a.allWaiverListing("/p"), plain: (a: Api) => a.allWaivers("/p") },
    { key: "signoffs", url: "/gate/signoffs?project_root=%2Fp", listing: (a: Api) => a.signoffListing("/p"), plain: (a: Api) => a.signoffs("/p") },
    { key: "comments", url: "/gate/comments?project_root=%2Fp", listing: (a: Api) => a.commentListing("/p"), plain: (a: Api) => a.comments("/p") },
  ];

  it.each(lists)("$key: the files passed over come with the list, and the plain call still gives the list", async ({ key, url, listing, plain }) => {
    const { api, calls } = recordingApi(() => jsonResponse(200, { [key]: [{ id: "x" }], unreadable: broken }));
    expect(await listing(api)).toEqual({ items: [{ id: "x" }], unreadable: broken });
    expect(await plain(api)).toEqual([{ id: "x" }]);
    expect(calls.map((c) => c.url)).toEqual([url, url]);
  });

  // The service names the key only when it skipped something; older services never do.
  it.each([
    { name: "absent", body: { waivers: [] }, unreadable: [] },
    { name: "not a list", body: { waivers: [], unreadable: "W-1.json" }, unreadable: [] },
    { name: "odd entries", body: { waivers: [], unreadable: [null, { file: "W-2.json" }] }, unreadable: [{ file: "W-2.json", reason: "" }] },
  ])("unreadable $name", async ({ body, unreadable }) => {
    const { api } = recordingApi(() => jsonResponse(200, body));
    expect((await api.allWaiverListing("/p")).unreadable).toEqual(unreadable);
  });
});

describe("errors", () => {
  async function failure(answer: () => Response | Promise<Response>): Promise<ApiError> {
    const api = createApi(async () => answer());
    try {
      await api.history("/p");
    } catch (e) {
      expect(e).toBeInstanceOf(ApiError);
      return e as ApiError;
    }
    throw new Error("no error raised");
  }

  it("shows the service's detail text unchanged", async () => {
    const e = await failure(() => jsonResponse(404, { detail: "Project root does not exist: /nope" }));
    expect([e.status, e.message]).toEqual([404, "Project root does not exist: /nope"]);
  });

  it("lists every field problem of a 422 answer", async () => {
    const e = await failure(() =>
      jsonResponse(422, {
        detail: [
          { loc: ["body", "trace_detail"], msg: "trace_detail must be one of ['detailed', 'standard', 'summary'], got 'Detailed'", type: "value_error" },
          { loc: ["body", "project_root"], msg: "field required", type: "missing" },
        ],
      }),
    );
    expect(e.status).toBe(422);
    expect(e.message).toBe(
      "trace_detail: trace_detail must be one of ['detailed', 'standard', 'summary'], got 'Detailed'; project_root: field required",
    );
    expect(e.problems).toHaveLength(2);
  });

  it("names the status when the body has no detail", async () => {
    const e = await failure(() => new Response("<html>oops</html>", { status: 502, statusText: "Bad Gateway" }));
    expect(e.message).toBe("The service answered 502 Bad Gateway");
  });

  it("reports an unreachable service as status 0", async () => {
    const e = await failure(() => Promise.reject(new TypeError("Failed to fetch")));
    expect([e.status, e.message]).toEqual([0, "Cannot reach the Tarven service: Failed to fetch"]);
  });

  // The server answers unknown GET paths with the start page and status 200.
  it("refuses a 200 that is not JSON", async () => {
    const e = await failure(() => new Response("<!doctype html><html></html>", { status: 200 }));
    expect(e.message).toBe("The service gave no JSON answer for GET /gate/history");
  });
});
