import { Fragment, useEffect, useMemo, useState } from "react";
import type { Violation, Waiver } from "../api/types";
import {
  EMPTY_FILTER,
  countByCheck,
  countBySeverity,
  filterFindings,
  type FindingFilter,
} from "../lib/findings";
import { byCheckOrder } from "../lib/checks";
import { formatTimestamp, formatValue } from "../lib/format";
import { findingWaiver, type FindingWaiver } from "../lib/waivers";
import { CommentThread } from "./CommentThread";
import { Empty, Mono, SeverityBadge } from "./ui";

/** The findings of one run, filterable, each expandable to its details. */
export function FindingsTable({
  runId,
  findings,
  waivers = [],
  onWaive,
  revealKey,
  revealSeq,
}: {
  runId: string;
  findings: Violation[];
  /** The project's waivers of every state, to mark what they do to each finding. */
  waivers?: Waiver[];
  onWaive?: (finding: Violation) => void;
  /** A finding to open and scroll to; revealSeq repeats the request. */
  revealKey?: string;
  revealSeq?: number;
}) {
  const [filter, setFilter] = useState<FindingFilter>(EMPTY_FILTER);
  const [open, setOpen] = useState<string | null>(null);
  const now = useMemo(() => Date.now(), [waivers]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!revealKey) return;
    const index = findings.findIndex((v) => v.finding_key === revealKey);
    if (index < 0) return;
    setFilter(EMPTY_FILTER);
    setOpen(`${revealKey}-${index}`);
    requestAnimationFrame(() =>
      document.getElementById(`finding-row-${index}`)?.scrollIntoView({ block: "center" }),
    );
  }, [revealKey, revealSeq, findings]);
  const visible = useMemo(() => filterFindings(findings, filter), [findings, filter]);
  const checks = useMemo(() => countByCheck(findings).sort((a, b) => byCheckOrder(a.checkId, b.checkId)), [findings]);
  const severities = useMemo(() => countBySeverity(findings), [findings]);
  const filtered = filter.severity !== "" || filter.checkId !== "" || filter.text !== "";

  return (
    <div className="findings">
      <div className="filter-bar" role="search" aria-label="Filter findings">
        <div className="field">
          <label htmlFor="finding-severity">Severity</label>
          <select
            id="finding-severity"
            value={filter.severity}
            onChange={(e) => setFilter({ ...filter, severity: e.target.value })}
          >
            <option value="">All ({findings.length})</option>
            <option value="error">Errors ({severities.error})</option>
            <option value="warning">Warnings ({severities.warning})</option>
          </select>
        </div>
        <div className="field">
          <label htmlFor="finding-check">Check</label>
          <select id="finding-check" value={filter.checkId} onChange={(e) => setFilter({ ...filter, checkId: e.target.value })}>
            <option value="">All checks</option>
            {checks.map((c) => (
              <option key={c.checkId} value={c.checkId}>
                {c.checkId} ({c.count})
              </option>
            ))}
          </select>
        </div>
        <div className="field grow">
          <label htmlFor="finding-search">Search</label>
          <input
            id="finding-search"
            type="search"
            value={filter.text}
            placeholder="Entity, message, evidence, key…"
            onChange={(e) => setFilter({ ...filter, text: e.target.value })}
          />
        </div>
        {filtered && (
          <button type="button" onClick={() => setFilter(EMPTY_FILTER)}>
            Clear
          </button>
        )}
      </div>
      <p className="muted small" aria-live="polite">
        {filtered ? `${visible.length} of ${findings.length} findings shown` : `${findings.length} findings`}
      </p>
      {findings.length === 0 ? (
        <Empty>No findings: every enabled check passed.</Empty>
      ) : visible.length === 0 ? (
        <Empty>No finding matches the filter.</Empty>
      ) : (
        <table className="table findings-table">
          <thead>
            <tr>
              <th scope="col" className="col-toggle">
                <span className="sr-only">Details</span>
              </th>
              <th scope="col" className="col-sev">Severity</th>
              <th scope="col" className="col-check">Check</th>
              <th scope="col" className="col-entity">Entity</th>
              <th scope="col">Message</th>
            </tr>
          </thead>
          <tbody>
            {visible.map((v, index) => {
              const rowKey = `${v.finding_key}-${index}`;
              const expanded = open === rowKey;
              const detailsId = `finding-details-${index}`;
              const waiver = findingWaiver(v, waivers, now);
              return (
                <Fragment key={rowKey}>
                  <tr
                    id={`finding-row-${index}`}
                    className={`finding-row${expanded ? " expanded" : ""}`}
                    onClick={() => setOpen(expanded ? null : rowKey)}
                  >
                    <td className="col-toggle">
                      <button
                        type="button"
                        className="toggle"
                        aria-expanded={expanded}
                        aria-controls={detailsId}
                        aria-label={`${expanded ? "Hide" : "Show"} details of ${v.check_id} on ${v.entity_id}`}
                        onClick={(e) => {
                          e.stopPropagation();
                          setOpen(expanded ? null : rowKey);
                        }}
                      >
                        {expanded ? "▾" : "▸"}
                      </button>
                    </td>
                    <td className="col-sev">
                      <SeverityBadge severity={v.severity} />
                      <WaiverMark state={waiver} />
                    </td>
                    <td className="col-check mono">{v.check_id}</td>
                    <td className="col-entity mono">{v.entity_id}</td>
                    <td className="col-message">
                      <span className="clamp">{v.message}</span>
                    </td>
                  </tr>
                  {expanded && (
                    <tr className="finding-details-row">
                      <td colSpan={5} id={detailsId}>
                        <FindingDetails runId={runId} finding={v} waiver={waiver} onWaive={onWaive} />
                      </td>
                    </tr>
                  )}
                </Fragment>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}

function WaiverMark({ state }: { state: FindingWaiver }) {
  if (state.kind === "none") return null;
  const w = state.waiver;
  if (state.kind === "waived")
    return (
      <span className="waived-mark" title={`Waiver ${w.waiver_id} by ${w.approved_by}`}>
        waived
      </span>
    );
  if (state.kind === "warning")
    return (
      <span className="waived-mark warning-waived" title={`Waiver ${w.waiver_id} applies to this warning`}>
        waiver on warning
      </span>
    );
  return (
    <span className="waived-mark lapsed" title={`Waiver ${w.waiver_id} ${state.life}`}>
      waiver {state.life}
    </span>
  );
}

function waiverNote(state: FindingWaiver, finding: Violation) {
  if (state.kind === "none") return null;
  const w = state.waiver;
  const id = <Mono>{w.waiver_id}</Mono>;
  const why = w.rationale ? `: “${w.rationale}”` : ".";
  if (state.kind === "waived")
    return (
      <p className="waiver-note">
        Covered by waiver {id}, approved by {w.approved_by}
        {w.expires_at ? `, valid until ${formatTimestamp(w.expires_at)}` : ", without expiry"}
        {why}
      </p>
    );
  if (state.kind === "warning")
    return (
      <p className="waiver-note">
        Waiver {id} (approved by {w.approved_by}) is applied to this warning. Warnings never block the gate, so it does not
        change the verdict{why}
      </p>
    );
  const lapsed = state.life === "expired" ? `expired${w.expires_at ? ` on ${formatTimestamp(w.expires_at)}` : ""}` : "was revoked";
  return (
    <p className="waiver-note lapsed" role="note">
      Waiver {id} {lapsed}: this finding is no longer waived{finding.severity === "error" ? " and blocks the gate again" : ""}.
    </p>
  );
}

function FindingDetails({
  runId,
  finding,
  waiver,
  onWaive,
}: {
  runId: string;
  finding: Violation;
  waiver: FindingWaiver;
  onWaive?: (finding: Violation) => void;
}) {
  const evidence = Object.entries(finding.evidence ?? {});
  return (
    <div className="finding-details">
      <div className="finding-main">
        <dl className="facts">
          <dt>Message</dt>
          <dd>{finding.message}</dd>
          <dt>Recommended action</dt>
          <dd>{finding.recommended_action || "—"}</dd>
          <dt>Entity</dt>
          <dd>
            <Mono>{finding.entity_id}</Mono> <span className="muted">({finding.entity_type || "—"})</span>
          </dd>
          <dt>Issue</dt>
          <dd>
            <Mono>{finding.issue_code || "—"}</Mono>
            {finding.location_hint && <span className="muted"> at {finding.location_hint}</span>}
          </dd>
          <dt>Finding key</dt>
          <dd>
            <Mono>{finding.finding_key}</Mono>
          </dd>
        </dl>
        <h4>Evidence</h4>
        {evidence.length === 0 ? (
          <p className="muted small">No evidence recorded.</p>
        ) : (
          <table className="table compact evidence">
            <tbody>
              {evidence.map(([key, value]) => (
                <tr key={key}>
                  <th scope="row" className="mono">
                    {key}
                  </th>
                  <td className="wrap">{formatValue(value)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {waiverNote(waiver, finding)}
        {onWaive && finding.severity === "error" && waiver.kind !== "waived" && (
          <div className="finding-actions">
            <button type="button" onClick={() => onWaive(finding)}>
              Waive this finding…
            </button>
          </div>
        )}
        {onWaive && finding.severity !== "error" && (
          <p className="muted small">Warnings do not block the gate and need no waiver.</p>
        )}
      </div>
      <div className="finding-side">
        <h4>Comments on this finding</h4>
        <CommentThread targetType="violation" targetId={finding.finding_key} runId={runId} compact />
      </div>
    </div>
  );
}
