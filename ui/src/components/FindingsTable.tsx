import { Fragment, useMemo, useState } from "react";
import type { Violation, Waiver } from "../api/types";
import {
  EMPTY_FILTER,
  countByCheck,
  countBySeverity,
  coveringWaiver,
  filterFindings,
  type FindingFilter,
} from "../lib/findings";
import { byCheckOrder } from "../lib/checks";
import { formatValue } from "../lib/format";
import { CommentThread } from "./CommentThread";
import { Empty, Mono, SeverityBadge } from "./ui";

/** The findings of one run, filterable, each expandable to its details. */
export function FindingsTable({
  runId,
  findings,
  waivers = [],
  onWaive,
}: {
  runId: string;
  findings: Violation[];
  /** The project's active waivers, to mark the findings they cover. */
  waivers?: Waiver[];
  onWaive?: (finding: Violation) => void;
}) {
  const [filter, setFilter] = useState<FindingFilter>(EMPTY_FILTER);
  const [open, setOpen] = useState<string | null>(null);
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
              const waiver = coveringWaiver(v, waivers);
              return (
                <Fragment key={rowKey}>
                  <tr className={`finding-row${expanded ? " expanded" : ""}`} onClick={() => setOpen(expanded ? null : rowKey)}>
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
                      {waiver && (
                        <span className="waived-mark" title={`Waiver ${waiver.waiver_id} by ${waiver.approved_by}`}>
                          waived
                        </span>
                      )}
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

function FindingDetails({
  runId,
  finding,
  waiver,
  onWaive,
}: {
  runId: string;
  finding: Violation;
  waiver: Waiver | null;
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
        {waiver && (
          <p className="waiver-note">
            Covered by waiver <Mono>{waiver.waiver_id}</Mono>, approved by {waiver.approved_by}
            {waiver.rationale ? `: “${waiver.rationale}”` : "."}
          </p>
        )}
        {onWaive && finding.severity === "error" && !waiver && (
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
