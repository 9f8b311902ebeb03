// Shapes of the bodies that the Tarven HTTP API under /gate sends and takes.
// Keys are the wire names; optional members are ones older or partial
// answers may lack. Each model of the API description (GET /openapi.json,
// copied into openapi.json here) has its counterpart below, and
// openapi.test.ts holds the two together (docs/architecture.md, Web UI,
// says how to refresh the copy).

export type ScoreVerdict = "PASS" | "WARN" | "FAIL";
export type GateVerdictText = "PASS" | "WARN" | "CONDITIONAL" | "FAIL";
export type Severity = "error" | "warning";
export type TraceDetail = "summary" | "standard" | "detailed";
export type SignoffDecision = "approved" | "deferred" | "rejected";
export type CommentTargetType = "violation" | "run" | "general";

export interface Health {
  status: string;
  version: string;
}

export interface CheckRequest {
  project_root: string;
  compare_latest?: boolean;
  strict_no_waiver?: boolean;
  strict_version?: boolean;
  fail_on_new_errors?: boolean;
  trace_detail?: TraceDetail;
}

export interface GateVerdictBlock {
  verdict: GateVerdictText;
  requires_human_signoff: boolean;
  signoff_status: string;
  approval_state: string;
  rationale: string;
}

export interface DeltaViolation {
  check_id: string;
  entity_id: string;
  entity_type: string;
  issue_code: string;
  location_hint: string;
  severity: string;
  message: string;
}

export interface DeltaFinding {
  delta_type: "new" | "resolved" | "persistent";
  finding_key: string;
  current?: DeltaViolation;
  previous?: DeltaViolation;
}

/** The comparison of two runs, as POST /gate/diff answers it. */
export interface DiffResponse {
  base_run_id: string;
  current_run_id: string;
  new_count: number;
  resolved_count: number;
  persistent_count: number;
  new_findings: DeltaFinding[];
  resolved_findings: DeltaFinding[];
  persistent_findings: DeltaFinding[];
}

/** The comparison a check made with the run before it. */
export interface Delta extends DiffResponse {
  schema_version?: string;
}

export interface CheckResponse {
  run_id: string;
  score: number;
  verdict: ScoreVerdict;
  gate_verdict: GateVerdictBlock;
  delta: Delta | null;
  violations_count: number;
  decision_trace: string[];
  waived_evidence_changed?: ChangedEvidence[];
  signed_inputs_changed?: SignedInputsChanged;
}

export interface Violation {
  check_id: string;
  severity: Severity | string;
  entity_id: string;
  message: string;
  recommended_action: string;
  evidence: Record<string, unknown>;
  entity_type: string;
  issue_code: string;
  location_hint: string;
  finding_key: string;
}

export interface InputEntry {
  path: string;
  sha256: string;
}

export interface SubScore {
  category: string;
  score: number;
  max_deduction: number;
  actual_deduction: number;
  violation_count: number;
}

export interface BreakdownEntry {
  check_id: string;
  count: number;
  weight: number;
  deducted: number;
}

export interface RunArtifact {
  schema_version: string;
  run_id: string;
  timestamp: string;
  tool_version: string;
  project: {
    name: string;
    project_id: string | null;
    baseline_id: string | null;
    change_id: string | null;
  };
  inputs: Record<string, InputEntry>;
  scoring: {
    score: number;
    score_model_version: string;
    rule_set_version: string;
    weights_hash: string;
  };
  result: {
    score: number;
    verdict: ScoreVerdict;
    pass_threshold: number;
    warn_threshold: number;
  };
  sub_scores: SubScore[];
  coverage_disclaimer: { measured: string[]; not_measured: string[] };
  score_breakdown: BreakdownEntry[];
  violations: Violation[];
  gate_verdict: Record<string, unknown>;
  score: number;
  summary: {
    total_components: number;
    covered_components: number;
    total_fmea_rows: number;
    errors: number;
    warnings: number;
  };
  [key: string]: unknown;
}

/** The latest sign-off of a run, as the history and run reads give it. */
export interface SignoffSummary {
  signoff_id: string;
  decision: string;
  state: string;
  reviewer: string;
  timestamp: string;
}

export interface RunSummary {
  run_id: string;
  timestamp: string;
  project_id: string;
  baseline_id: string;
  score: number;
  /** The score-based verdict stored with the run. */
  verdict: string;
  violations_count: number;
  /** What the gate decided, from the run's decision trace; null without one. */
  gate_verdict?: GateVerdictText | string | null;
  signoff?: SignoffSummary | null;
  /** Input name to SHA-256 of the file the run read; older servers lack it. */
  input_hashes?: Record<string, string>;
}

/** One step of a decision trace in its full form. */
export interface TraceStep {
  step: string;
  description: string;
  input_state: Record<string, unknown>;
  output_state: Record<string, unknown>;
  applied: boolean;
}

export interface HistoryResponse {
  runs: RunSummary[];
}

export interface DeleteRunsBatchRequest {
  project_root: string;
  run_ids: string[];
}

/** What the gate decided for a stored run, read beside its artifact. */
export interface RunRecord {
  gate_verdict: GateVerdictText | string | null;
  signoff: SignoffSummary | null;
  decision_trace: TraceStep[] | null;
  /** Applied waivers whose evidence changed since approval. */
  waived_evidence_changed?: ChangedEvidence[];
  /** An earlier sign-off of the baseline given on other inputs. */
  signed_inputs_changed?: SignedInputsChanged | null;
}

/** A waiver whose finding's rows are no longer what it was approved on. */
export interface ChangedEvidence {
  waiver_id: string;
  check_id: string;
  entity_id: string;
  approved_digest: string;
  current_digest: string;
}

/** The baseline was signed off on inputs other than this run's. */
export interface SignedInputsChanged {
  message: string;
  signoff_id: string;
  signed_run_id: string;
  changed_inputs: string[];
}

/** Who may approve in the project; approvers null lets anyone approve. */
export interface Governance {
  approvers: string[] | null;
  two_person_checks: string[];
}

/** What a folder is, asked before anything is done in it. */
export interface ProjectProbe {
  project_root: string;
  is_project: boolean;
  config_path: string;
  suggested_root: string | null;
  message: string | null;
}

export interface BaselineSummary {
  baseline_id: string;
  project_id: string;
  status: string;
  created_at: string;
  source_run_id: string;
  run_count: number;
}

export interface DiffRequest {
  project_root: string;
  run_id?: string | null;
  baseline?: string | null;
}

export interface SignoffRequest {
  project_root: string;
  run_id: string;
  decision: SignoffDecision;
  reviewer: string;
  rationale?: string;
}

export interface SignoffResponse {
  signoff_id: string;
  run_id: string;
  decision: string;
  state: string;
  reviewer: string;
  timestamp: string;
}

export interface SignoffListEntry extends SignoffResponse {
  rationale: string;
}

export interface SignoffStatus {
  run_id: string;
  status: "NONE" | "SIGNED" | string;
  signoff: {
    signoff_id: string;
    decision: string;
    state: string;
    reviewer: string;
    timestamp: string;
    rationale: string;
  } | null;
}

export interface Waiver {
  waiver_id: string;
  check_id: string;
  entity: string | null;
  state: string;
  approved_by: string;
  created_at: string;
  expires_at?: string | null;
  rationale?: string;
  scope?: string;
}

export type WaiverScope = "entity" | "project" | "baseline";

/** A record file the service passed over when listing, and why. */
export interface UnreadableRecord {
  file: string;
  reason: string;
}

/** A governance list together with the record files it could not read. */
export interface Listing<T> {
  items: T[];
  unreadable: UnreadableRecord[];
}

export interface WaiverListResponse {
  waivers: Waiver[];
  unreadable?: UnreadableRecord[];
}

export interface WaiverRequest {
  project_root: string;
  check_id: string;
  entity: string;
  approved_by: string;
  rationale: string;
  /** ISO 8601; absent for a waiver that never expires. */
  expires_at?: string | null;
  scope?: WaiverScope;
}

export interface CommentRequest {
  project_root: string;
  target_type: CommentTargetType;
  target_id: string;
  author: string;
  body: string;
  run_id?: string;
}

export interface Comment {
  comment_id: string;
  target_type: CommentTargetType | string;
  target_id: string;
  author: string;
  body: string;
  created_at: string;
  status: string;
  run_id: string;
  metadata: Record<string, unknown>;
}

export interface CommentListResponse {
  comments: Comment[];
  unreadable?: UnreadableRecord[];
}

export interface CommentFilter {
  target_type?: string;
  target_id?: string;
  run_id?: string;
}

export interface AuditEvent {
  seq: number;
  timestamp: string;
  action: string;
  actor: string;
  context: Record<string, unknown>;
  prev_hash: string;
}

export interface AuditQuery {
  actor?: string;
  action?: string;
  limit?: number;
  offset?: number;
}

export interface AuditList {
  events: AuditEvent[];
  total: number;
}

export interface AuditVerify {
  valid: boolean;
  total_events: number;
  errors: string[];
}

export interface RuleInfo {
  rule_id: string;
  category: string;
  severity: string;
  weight: number;
  enabled: boolean;
  description: string;
}

export interface RulesList {
  rules: RuleInfo[];
  total: number;
  enabled_count: number;
  /** Check ids that fail the gate whatever the score; older servers lack it. */
  fail_on?: string[];
}

/** A failed answer: a message, or the field problems of a 422. */
export interface ErrorResponse {
  detail: string | ValidationProblem[];
  error?: string;
}

export interface ValidationProblem {
  loc: (string | number)[];
  msg: string;
  type?: string;
}

// --- live review: the watch of the open project and the revision compare ---

export interface WatchRequest {
  project_root: string;
}

/** A finding that came or went with a watched check. */
export interface WatchFinding {
  finding_key: string;
  check_id: string;
  severity: string;
  entity_id: string;
  message: string;
}

/** One check the server's watch made after an input changed. */
export interface WatchRun {
  seq: number;
  timestamp: string;
  /** The watched files whose content changed. */
  changed: string[];
  /** Null when the check failed; `error` then says why. */
  run_id: string | null;
  verdict: GateVerdictText | null;
  score_verdict: ScoreVerdict | null;
  score: number | null;
  violations_count: number | null;
  /** False when there was no earlier run to compare with. */
  compared: boolean;
  new_findings: WatchFinding[];
  resolved_findings: WatchFinding[];
  error: string | null;
  /** No check was made: run_id had already checked these very inputs
   *  (filed by another watch or check). */
  already_filed: boolean;
}

export interface WatchStatusResponse {
  project_root: string;
  watching: boolean;
  files: string[];
  config_error: string | null;
  last_seq: number;
  runs: WatchRun[];
}

/** Each side names a folder holding a .tarven.yml, or a filed run. */
export interface ChangeCheckRequest {
  project_root: string;
  old_folder?: string | null;
  old_run_id?: string | null;
  new_folder?: string | null;
  new_run_id?: string | null;
}

export interface ChangeRuleResult {
  rule_id: string;
  severity: Severity;
  category: string | null;
  entity_id: string;
  message: string;
  recommended_action: string;
}

export type DiffEventType =
  | "component_added"
  | "component_removed"
  | "component_changed"
  | "fmea_row_added"
  | "fmea_row_removed"
  | "fmea_row_changed"
  | "severity_changed"
  | "control_changed";

export interface ChangeDiffEvent {
  event_type: DiffEventType;
  entity_type: string;
  entity_id: string;
  old_value: unknown;
  new_value: unknown;
  metadata: Record<string, unknown>;
}

/** The change report, as `tarven change-check --output` writes it. */
export interface ChangeReport {
  version: string;
  verdict: ScoreVerdict;
  metadata: Record<string, unknown>;
  errors: ChangeRuleResult[];
  warnings: ChangeRuleResult[];
  diff_summary: ChangeDiffEvent[];
}

export interface Revision {
  kind: "folder" | "run";
  name: string;
  label: string;
  bom: string | null;
  fmea: string | null;
}

export interface ChangeCheckResponse {
  report: ChangeReport;
  old: Revision;
  new: Revision;
  markdown: string;
}
