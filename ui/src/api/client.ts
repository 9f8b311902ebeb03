// The one module that speaks HTTP to the Tarven service. Every call either
// resolves with the decoded body or rejects with an ApiError whose message is
// the text a reviewer should see (the service's own `detail` when it sent one).
import type {
  AuditList,
  AuditQuery,
  AuditVerify,
  BaselineSummary,
  ChangeCheckRequest,
  ChangeCheckResponse,
  CheckRequest,
  CheckResponse,
  Comment,
  CommentFilter,
  CommentRequest,
  DeleteRunsBatchRequest,
  DiffRequest,
  DiffResponse,
  ErrorResponse,
  Governance,
  Health,
  HistoryResponse,
  Listing,
  ProjectProbe,
  RulesList,
  RunArtifact,
  RunRecord,
  SignoffListEntry,
  SignoffRequest,
  SignoffResponse,
  SignoffStatus,
  UnreadableRecord,
  ValidationProblem,
  Waiver,
  WaiverListResponse,
  WaiverRequest,
  WatchStatusResponse,
} from "./types";

export class ApiError extends Error {
  /** HTTP status, or 0 when the service could not be reached at all. */
  readonly status: number;
  /** Field problems of a 422 answer, empty otherwise. */
  readonly problems: ValidationProblem[];

  constructor(message: string, status: number, problems: ValidationProblem[] = []) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.problems = problems;
  }
}

type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

// The request body fields sit under "body" in a 422 location; the reviewer
// only needs the field name.
function describeProblem(p: ValidationProblem): string {
  const loc = (p.loc ?? []).filter((part) => part !== "body" && part !== "query");
  return loc.length > 0 ? `${loc.join(".")}: ${p.msg}` : p.msg;
}

function isProblemList(value: unknown): value is ValidationProblem[] {
  return (
    Array.isArray(value) &&
    value.every((p) => p !== null && typeof p === "object" && "msg" in p)
  );
}

/** Turns a failed answer into the message a reviewer reads. */
export function errorFromBody(status: number, statusText: string, body: unknown): ApiError {
  const detail =
    body !== null && typeof body === "object" ? (body as Partial<Record<keyof ErrorResponse, unknown>>).detail : undefined;
  if (typeof detail === "string" && detail !== "") return new ApiError(detail, status);
  if (isProblemList(detail) && detail.length > 0) {
    return new ApiError(detail.map(describeProblem).join("; "), status, detail);
  }
  const reason = statusText ? `${status} ${statusText}` : String(status);
  return new ApiError(`The service answered ${reason}`, status);
}

export function query(params: Record<string, string | number | undefined | null>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === "") continue;
    search.set(key, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : "";
}

/** The record files a list answer says it passed over; none when it names none. */
export function unreadableOf(body: unknown): UnreadableRecord[] {
  const list = body !== null && typeof body === "object" ? (body as { unreadable?: unknown }).unreadable : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter((r): r is Record<string, unknown> => r !== null && typeof r === "object")
    .map((r) => ({ file: String(r.file ?? ""), reason: String(r.reason ?? "") }));
}

const seg = (id: string) => encodeURIComponent(id);

export function createApi(fetchImpl: FetchLike = (i, init) => fetch(i, init), base = "") {
  async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const init: RequestInit = { method, headers: { Accept: "application/json" } };
    if (body !== undefined) {
      init.headers = { ...init.headers, "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    let response: Response;
    try {
      response = await fetchImpl(`${base}/gate${path}`, init);
    } catch (e) {
      const why = e instanceof Error ? e.message : String(e);
      throw new ApiError(`Cannot reach the Tarven service: ${why}`, 0);
    }
    const text = await response.text();
    let decoded: unknown = undefined;
    let isJson = false;
    if (text !== "") {
      try {
        decoded = JSON.parse(text);
        isJson = true;
      } catch {
        isJson = false;
      }
    }
    if (!response.ok) throw errorFromBody(response.status, response.statusText, decoded);
    // An unknown GET path is answered with the UI's start page, so a 200 that
    // is not JSON means this service does not offer the route.
    if (!isJson) {
      throw new ApiError(
        `The service gave no JSON answer for ${method} /gate${path.split("?")[0]}`,
        response.status,
      );
    }
    return decoded as T;
  }

  // The review packet is an HTML document, not JSON; its errors still are.
  async function requestHtml(path: string): Promise<string> {
    let response: Response;
    try {
      response = await fetchImpl(`${base}/gate${path}`, { method: "GET", headers: { Accept: "text/html" } });
    } catch (e) {
      const why = e instanceof Error ? e.message : String(e);
      throw new ApiError(`Cannot reach the Tarven service: ${why}`, 0);
    }
    const text = await response.text();
    if (!response.ok) {
      let decoded: unknown = undefined;
      try {
        decoded = JSON.parse(text);
      } catch {
        decoded = undefined;
      }
      throw errorFromBody(response.status, response.statusText, decoded);
    }
    return text;
  }

  const root = (project_root: string) => ({ project_root });

  // The list sits under its own key; the files passed over come beside it.
  async function listing<T>(key: string, path: string): Promise<Listing<T>> {
    const body = await request<Record<string, unknown>>("GET", path);
    const items = body[key];
    return { items: Array.isArray(items) ? (items as T[]) : [], unreadable: unreadableOf(body) };
  }
  const signoffListing = (projectRoot: string) =>
    listing<SignoffListEntry>("signoffs", `/signoffs${query(root(projectRoot))}`);
  const allWaiverListing = (projectRoot: string) =>
    listing<Waiver>("waivers", `/waivers${query({ ...root(projectRoot), state: "all" })}`);
  const commentListing = (projectRoot: string, filter: CommentFilter = {}) =>
    listing<Comment>("comments", `/comments${query({ ...root(projectRoot), ...filter })}`);

  // The service answers the artifact with the run's record as one more key;
  // the artifact is handed on exactly as filed.
  async function readRun(projectRoot: string, runId: string): Promise<{ artifact: RunArtifact; record: RunRecord | null }> {
    const body = await request<RunArtifact & { record?: RunRecord }>(
      "GET",
      `/run/${seg(runId)}${query(root(projectRoot))}`,
    );
    const { record, ...artifact } = body;
    return { artifact: artifact as RunArtifact, record: record ?? null };
  }

  return {
    health: () => request<Health>("GET", "/health"),

    check: (req: CheckRequest) => request<CheckResponse>("POST", "/check", req),

    history: async (projectRoot: string) =>
      (await request<HistoryResponse>("GET", `/history${query(root(projectRoot))}`)).runs,

    project: (projectRoot: string) =>
      request<ProjectProbe>("GET", `/project${query(root(projectRoot))}`),

    getRun: async (projectRoot: string, runId: string) => (await readRun(projectRoot, runId)).artifact,

    /** The stored artifact and, apart from it, what the gate decided. */
    getRunRecord: (projectRoot: string, runId: string) => readRun(projectRoot, runId),

    deleteRun: (projectRoot: string, runId: string) =>
      request<{ deleted: string }>("DELETE", `/run/${seg(runId)}${query(root(projectRoot))}`),

    deleteRuns: (projectRoot: string, runIds: string[]) =>
      request<{ deleted_count: number }>("POST", "/runs/delete", {
        project_root: projectRoot,
        run_ids: runIds,
      } satisfies DeleteRunsBatchRequest),

    baselines: async (projectRoot: string) =>
      (
        await request<{ baselines: BaselineSummary[] }>(
          "GET",
          `/baselines${query(root(projectRoot))}`,
        )
      ).baselines,

    diff: (req: DiffRequest) =>
      request<DiffResponse>("POST", "/diff", {
        project_root: req.project_root,
        run_id: req.run_id || null,
        baseline: req.baseline || null,
      }),

    signoff: (req: SignoffRequest) => request<SignoffResponse>("POST", "/signoff", req),

    startWatch: (projectRoot: string) => request<WatchStatusResponse>("POST", "/watch", root(projectRoot)),

    /** The watch's state and the checks it made after `after` (a seq). */
    watchStatus: (projectRoot: string, after = 0) =>
      request<WatchStatusResponse>("GET", `/watch${query({ project_root: projectRoot, after: String(after) })}`),

    stopWatch: (projectRoot: string) =>
      request<WatchStatusResponse>("DELETE", `/watch${query(root(projectRoot))}`),

    changeCheck: (req: ChangeCheckRequest) => request<ChangeCheckResponse>("POST", "/change-check", req),

    signoffStatus: (projectRoot: string, runId: string) =>
      request<SignoffStatus>("GET", `/signoff/${seg(runId)}${query(root(projectRoot))}`),

    signoffs: async (projectRoot: string) => (await signoffListing(projectRoot)).items,

    /** Every sign-off, with the sign-off files that could not be read. */
    signoffListing,

    waivers: async (projectRoot: string) =>
      (await request<WaiverListResponse>("GET", `/waivers${query(root(projectRoot))}`)).waivers,

    /** Every waiver, active, expired and revoked. */
    allWaivers: async (projectRoot: string) => (await allWaiverListing(projectRoot)).items,

    /** Every waiver, with the waiver files that could not be read. */
    allWaiverListing,

    // The waiver route takes its fields as query parameters and no body.
    createWaiver: (req: WaiverRequest) =>
      request<Waiver>(
        "POST",
        `/waiver${query({
          project_root: req.project_root,
          check_id: req.check_id,
          entity: req.entity,
          approved_by: req.approved_by,
          rationale: req.rationale,
          expires_at: req.expires_at,
          scope: req.scope,
        })}`,
      ),

    /** Records the waiver's evidence as it is now, after a reviewer looked again. */
    reconfirmWaiver: (projectRoot: string, waiverId: string, confirmedBy: string) =>
      request<Waiver>(
        "POST",
        `/waiver/${seg(waiverId)}/reconfirm${query({ project_root: projectRoot, confirmed_by: confirmedBy })}`,
      ),

    /** The run's review packet: one self-contained HTML document. */
    packet: (projectRoot: string, runId: string) =>
      requestHtml(`/packet${query({ project_root: projectRoot, run_id: runId })}`),

    /** The approver roster and the checks under the two-person rule. */
    governance: (projectRoot: string) =>
      request<Governance>("GET", `/governance${query(root(projectRoot))}`),

    createComment: (req: CommentRequest) => request<Comment>("POST", "/comment", req),

    comments: async (projectRoot: string, filter: CommentFilter = {}) =>
      (await commentListing(projectRoot, filter)).items,

    /** Active comments, with the comment files that could not be read. */
    commentListing,

    deleteComment: (projectRoot: string, commentId: string) =>
      request<Comment>("DELETE", `/comment/${seg(commentId)}${query(root(projectRoot))}`),

    audit: (projectRoot: string, q: AuditQuery = {}) =>
      request<AuditList>(
        "GET",
        `/audit${query({ ...root(projectRoot), actor: q.actor, action: q.action, limit: q.limit, offset: q.offset })}`,
      ),

    auditVerify: (projectRoot: string) =>
      request<AuditVerify>("GET", `/audit/verify${query(root(projectRoot))}`),

    rules: (projectRoot?: string) =>
      request<RulesList>("GET", `/rules${query({ project_root: projectRoot })}`),
  };
}

export type Api = ReturnType<typeof createApi>;

export const api: Api = createApi();
