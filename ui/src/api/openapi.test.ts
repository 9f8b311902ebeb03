// @vitest-environment node
/// <reference types="vite/client" />
// Holds types.ts and the client to the API description the server publishes
// (openapi.json here is its copy; a C++ test keeps the copy current). A model
// or route added to the service fails here until the UI's side names it.
import { describe, expect, it } from "vitest";
import description from "./openapi.json";
import typesText from "./types.ts?raw";
import { createApi, type Api } from "./client";
import { requestProblems, routeOf, typeProblems, type ApiDescription, type SentRequest } from "./openapiCheck";

const doc = description as unknown as ApiDescription;

// One call of every client function; a function added to the client needs a
// line here (the last test names a missing one).
const CALLS = {
  health: (a) => a.health(),
  check: (a) =>
    a.check({
      project_root: "/p",
      compare_latest: true,
      strict_no_waiver: false,
      strict_version: false,
      fail_on_new_errors: false,
      trace_detail: "standard",
    }),
  history: (a) => a.history("/p"),
  project: (a) => a.project("/p"),
  getRun: (a) => a.getRun("/p", "run-1"),
  getRunRecord: (a) => a.getRunRecord("/p", "run-1"),
  deleteRun: (a) => a.deleteRun("/p", "run-1"),
  deleteRuns: (a) => a.deleteRuns("/p", ["run-1", "run-2"]),
  baselines: (a) => a.baselines("/p"),
  diff: (a) => a.diff({ project_root: "/p", run_id: "run-2", baseline: "run-1" }),
  signoff: (a) => a.signoff({ project_root: "/p", run_id: "run-1", decision: "approved", reviewer: "q", rationale: "r" }),
  signoffStatus: (a) => a.signoffStatus("/p", "run-1"),
  signoffs: (a) => a.signoffs("/p"),
  signoffListing: (a) => a.signoffListing("/p"),
  waivers: (a) => a.waivers("/p"),
  allWaivers: (a) => a.allWaivers("/p"),
  allWaiverListing: (a) => a.allWaiverListing("/p"),
  createWaiver: (a) =>
    a.createWaiver({
      project_root: "/p",
      check_id: "COVERAGE_GAP",
      entity: "R1",
      approved_by: "q",
      rationale: "r",
      expires_at: "2027-01-01T23:59:59Z",
      scope: "entity",
    }),
  reconfirmWaiver: (a) => a.reconfirmWaiver("/p", "W-2026-001", "q"),
  packet: (a) => a.packet("/p", "run-1"),
  governance: (a) => a.governance("/p"),
  createComment: (a) =>
    a.createComment({ project_root: "/p", target_type: "run", target_id: "run-1", author: "q", body: "b", run_id: "run-1" }),
  comments: (a) => a.comments("/p", { target_type: "run", target_id: "run-1", run_id: "run-1" }),
  commentListing: (a) => a.commentListing("/p"),
  deleteComment: (a) => a.deleteComment("/p", "C-1"),
  audit: (a) => a.audit("/p", { actor: "q", action: "gate.", limit: 10, offset: 5 }),
  auditVerify: (a) => a.auditVerify("/p"),
  rules: (a) => a.rules("/p"),
  startWatch: (a) => a.startWatch("/p"),
  watchStatus: (a) => a.watchStatus("/p", 3),
  stopWatch: (a) => a.stopWatch("/p"),
  changeCheck: (a) => a.changeCheck({ project_root: "/p", old_folder: "/old", new_run_id: "run-2" }),
} satisfies Partial<Record<keyof Api, (api: Api) => Promise<unknown>>>;

// Routes the UI has no use for; every other route must be called by the client.
const NOT_CALLED: string[] = [];

async function sentBy(call: (api: Api) => Promise<unknown>): Promise<SentRequest[]> {
  const sent: SentRequest[] = [];
  const api = createApi(async (input, init) => {
    const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : null;
    sent.push({ method: init?.method ?? "GET", url: new URL(input, "http://ui"), body });
    return new Response("{}", { status: 200 });
  });
  await call(api);
  return sent;
}

describe("the UI's types and client against the service's API description", () => {
  it("has a counterpart in types.ts for every model, and the two agree", () => {
    expect(typeProblems(doc, typesText)).toEqual([]);
  });

  it("calls only routes the service has, with the parameters and fields they take", async () => {
    const problems: string[] = [];
    for (const [name, call] of Object.entries(CALLS) as [string, (api: Api) => Promise<unknown>][]) {
      for (const s of await sentBy(call)) problems.push(...requestProblems(doc, s).map((p) => `${name}: ${p}`));
    }
    expect(problems).toEqual([]);
  });

  it("calls every route of the service, from a listed function of the client", async () => {
    expect(Object.keys(CALLS).sort()).toEqual(Object.keys(createApi()).sort());
    const called = new Set<string>();
    for (const call of Object.values(CALLS) as ((api: Api) => Promise<unknown>)[]) {
      for (const s of await sentBy(call)) called.add(`${s.method} ${routeOf(doc, s.url.pathname)}`);
    }
    const routes = Object.entries(doc.paths).flatMap(([path, ops]) => Object.keys(ops).map((m) => `${m.toUpperCase()} ${path}`));
    expect(routes.filter((r) => !called.has(r) && !NOT_CALLED.includes(r))).toEqual([]);
  });
});

// The comparison itself, on a description and types small enough to read.
describe("typeProblems and requestProblems", () => {
  const schemaRef = (name: string) => ({ $ref: `#/components/schemas/${name}` });
  const fixture: ApiDescription = {
    paths: {
      "/gate/thing/{id}": {
        post: {
          parameters: [{ name: "project_root", in: "query", required: true }],
          requestBody: { content: { "application/json": { schema: schemaRef("ThingRequest") } } },
          responses: { "200": { content: { "application/json": { schema: schemaRef("ThingListResponse") } } } },
        },
      },
    },
    components: {
      schemas: {
        ThingRequest: {
          properties: { name: { type: "string" }, mode: { type: "string", enum: ["fast", "full"] } },
          required: ["name"],
        },
        ThingListResponse: {
          properties: {
            things: { type: "array", items: schemaRef("ThingResponse") },
            note: { anyOf: [{ type: "string" }, { type: "null" }] },
          },
        },
        ThingResponse: { properties: { count: { type: "integer" } } },
      },
    },
  };
  const agreeing = `
    export type Mode = "fast" | "full";
    export interface ThingRequest { name: string; mode?: Mode }
    interface Listed { unreadable?: string[] }
    export interface ThingListResponse extends Listed { things: ThingResponse[]; note: string | null }
    export interface ThingResponse { count: number }`;

  it.each([
    ["types that agree", agreeing, []],
    ["a model without a counterpart", agreeing.replace("export interface ThingResponse { count: number }", ""), [
      "ThingResponse has no counterpart in types.ts (interface ThingResponse)",
    ]],
    ["a field the model has and the type lacks", agreeing.replace("ThingResponse { count: number }", "ThingResponse { total?: number }"), [
      "ThingResponse.count is missing (ThingResponse has it)",
    ]],
    ["a field the service requires, optional in the request type", agreeing.replace("name: string;", "name?: string;"), [
      "ThingRequest.name is optional, but ThingRequest requires it",
    ]],
    ["a request field the service does not take", agreeing.replace("mode?: Mode }", "mode?: Mode; force: boolean }"), [
      "ThingRequest.force is not a field of ThingRequest",
    ]],
    ["a value the service does not take", agreeing.replace('"fast" | "full"', '"fast" | "full" | "quick"'), [
      "ThingRequest.mode does not agree with the service on quick",
    ]],
    ["an answer's null the type does not admit", agreeing.replace("note: string | null", "note: string"), [
      "ThingListResponse.note is string, the service sends null | string",
    ]],
    ["a list of the wrong interface", agreeing.replace("things: ThingResponse[]", "things: ThingRequest[]"), [
      "ThingListResponse.things[] is ThingRequest, but the counterpart of ThingResponse is ThingResponse",
    ]],
    ["an answer field the service does not describe, not optional", agreeing.replace("unreadable?:", "unreadable:"), [
      "ThingListResponse.unreadable is not in ThingListResponse: make it optional, or describe it in the service",
    ]],
  ])("%s", (_, types, expected) => {
    expect(typeProblems(fixture, types)).toEqual(expected);
  });

  const sent = (method: string, url: string, body: Record<string, unknown> | null = null): SentRequest => ({
    method,
    url: new URL(url, "http://ui"),
    body,
  });
  it.each([
    ["a request that fits", sent("POST", "/gate/thing/7?project_root=/p", { name: "n" }), []],
    ["an unknown route", sent("GET", "/gate/thing/7?project_root=/p"), ["GET /gate/thing/7 is not a route of the service"]],
    ["a parameter left out and one not taken", sent("POST", "/gate/thing/7?root=/p", { name: "n" }), [
      "POST /gate/thing/7 sends ?root, which the route does not take",
      "POST /gate/thing/7 leaves out ?project_root",
    ]],
    ["a body field left out and one not taken", sent("POST", "/gate/thing/7?project_root=/p", { title: "n" }), [
      "POST /gate/thing/7 sends title, not a field of ThingRequest",
      "POST /gate/thing/7 leaves out name",
    ]],
  ])("%s", (_, request, expected) => {
    expect(requestProblems(fixture, request)).toEqual(expected);
  });
});
