import { useEffect, useMemo, useRef, useState } from "react";
import { useApp } from "../app-context";
import type { AuditVerify } from "../api/types";
import { useAction } from "../lib/useAction";
import { useLoad } from "../lib/useLoad";
import { filterAudit, firstBadEvent } from "../lib/audit";
import { formatTimestamp, formatValue } from "../lib/format";
import { Badge, Empty, ErrorText, Mono, Panel, Spinner } from "../components/ui";

const PAGE_SIZES = [25, 50, 100];

// Suggestions for the action filter, which takes any part of an action name.
const ACTION_SUGGESTIONS = ["gate.", "waiver.", "signoff.", "comment.", "attempt", "success"];

// The route pages by itself, but filters only by exact actor and action
// prefix; reviewers search by any part of a name, so the page filters the
// whole log and pages it here.
const WHOLE_LOG = 1_000_000_000;

export function AuditView() {
  const { api, projectRoot, revision } = useApp();
  const [actor, setActor] = useState("");
  const [action, setAction] = useState("");
  const [limit, setLimit] = useState(50);
  const [offset, setOffset] = useState(0);
  const log = useLoad(() => api.audit(projectRoot, { limit: WHOLE_LOG, offset: 0 }), [api, projectRoot, revision]);
  const all = useMemo(() => log.data?.events ?? [], [log.data]);
  const matching = useMemo(() => filterAudit(all, { actor, action }), [all, actor, action]);
  const page = matching.slice(offset, offset + limit);
  const [verify, setVerify] = useState<AuditVerify | null>(null);
  const badIndex = verify && !verify.valid ? firstBadEvent(all, verify.errors) : null;
  const bad = badIndex !== null ? all[badIndex] : null;
  const badRow = useRef<HTMLTableRowElement>(null);
  const [jumped, setJumped] = useState(0);

  useEffect(() => {
    if (jumped) badRow.current?.scrollIntoView?.({ block: "center" });
  }, [jumped]);

  function showBad() {
    if (badIndex === null) return;
    setActor("");
    setAction("");
    setOffset(Math.floor(badIndex / limit) * limit);
    setJumped((n) => n + 1);
  }

  const verifying = useAction(async () => {
    setVerify(null);
    setVerify(await api.auditVerify(projectRoot));
    // The first bad event is looked up in the log as it is now.
    log.reload();
  });

  const total = matching.length;
  const first = total === 0 ? 0 : offset + 1;
  const last = Math.min(offset + limit, total);

  return (
    <div className="view">
      <div className="view-head">
        <h1>Audit log</h1>
        <p className="lede">Every governance action, in order. Each event carries the hash of the one before it.</p>
      </div>

      <Panel
        title="Chain integrity"
        actions={
          <button type="button" className="primary" onClick={() => void verifying.run()} disabled={verifying.busy}>
            {verifying.busy ? "Verifying…" : "Verify chain"}
          </button>
        }
      >
        <div className="verify-result" aria-live="polite">
          {!verify && !verifying.error && !verifying.busy && (
            <span className="muted">Recompute every hash and sequence number of the log.</span>
          )}
          {verifying.busy && <Spinner label="Verifying the chain…" />}
          {verify && verify.valid && (
            <p className="verify-ok">
              <Badge tone="pass">valid</Badge> The chain of {verify.total_events} events is intact.
            </p>
          )}
          {verify && !verify.valid && (
            <div className="verify-bad">
              <p>
                <Badge tone="fail">broken</Badge> The chain of {verify.total_events} events has {verify.errors.length}{" "}
                error{verify.errors.length === 1 ? "" : "s"}:
              </p>
              {bad && (
                <p className="first-bad">
                  <span>
                    The chain first goes wrong at event <strong>#{bad.seq}</strong> ({bad.action} by {bad.actor},{" "}
                    {formatTimestamp(bad.timestamp)}): it or the event just before it was changed, removed or reordered.
                  </span>
                  <button type="button" className="small" onClick={showBad}>
                    Show event #{bad.seq}
                  </button>
                </p>
              )}
              <ul className="mono small">
                {verify.errors.map((e, i) => (
                  <li key={i}>{e}</li>
                ))}
              </ul>
            </div>
          )}
          <ErrorText error={verifying.error} />
        </div>
      </Panel>

      <Panel title="Events">
        <form className="filter-bar" onSubmit={(e) => e.preventDefault()} role="search" aria-label="Filter events">
          <div className="field">
            <label htmlFor="audit-actor">Actor</label>
            <input
              id="audit-actor"
              type="search"
              value={actor}
              onChange={(e) => {
                setActor(e.target.value);
                setOffset(0);
              }}
              placeholder="any part, e.g. ana"
            />
          </div>
          <div className="field">
            <label htmlFor="audit-action">Action</label>
            <input
              id="audit-action"
              type="search"
              list="audit-action-suggestions"
              value={action}
              onChange={(e) => {
                setAction(e.target.value);
                setOffset(0);
              }}
              placeholder="any part, e.g. waiver"
            />
            <datalist id="audit-action-suggestions">
              {ACTION_SUGGESTIONS.map((a) => (
                <option key={a} value={a} />
              ))}
            </datalist>
          </div>
          <div className="field">
            <label htmlFor="audit-limit">Per page</label>
            <select
              id="audit-limit"
              value={limit}
              onChange={(e) => {
                setLimit(Number(e.target.value));
                setOffset(0);
              }}
            >
              {PAGE_SIZES.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </div>
        </form>
        <ErrorText error={log.error} />
        {log.loading && !log.data && <Spinner label="Loading events…" />}
        {log.data && page.length === 0 && <Empty>No events match.</Empty>}
        {page.length > 0 && (
          <div className="table-scroll">
            <table className="table compact audit-table">
              <thead>
                <tr>
                  <th scope="col" className="num">#</th>
                  <th scope="col">Time</th>
                  <th scope="col">Action</th>
                  <th scope="col">Actor</th>
                  <th scope="col">Context</th>
                </tr>
              </thead>
              <tbody>
                {page.map((e) => (
                  <tr
                    key={`${e.seq}-${e.timestamp}`}
                    ref={e === bad ? badRow : undefined}
                    className={e === bad ? "bad-event" : undefined}
                    aria-label={e === bad ? `Event ${e.seq}, where the chain first goes wrong` : undefined}
                  >
                    <td className="num">{e.seq}</td>
                    <td className="nowrap">{formatTimestamp(e.timestamp)}</td>
                    <td className="mono">{e.action}</td>
                    <td>{e.actor}</td>
                    <td>
                      <div className="context-cell">
                        {Object.entries(e.context ?? {}).map(([k, v]) => (
                          <span key={k} className="kv">
                            <span className="muted">{k}</span> <Mono>{formatValue(v)}</Mono>
                          </span>
                        ))}
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <div className="pager">
          <span className="muted small" aria-live="polite">
            {total === 0 ? "No events" : `Events ${first}–${last} of ${total}`}
          </span>
          <button type="button" onClick={() => setOffset(Math.max(0, offset - limit))} disabled={offset === 0}>
            Previous
          </button>
          <button type="button" onClick={() => setOffset(offset + limit)} disabled={offset + limit >= total}>
            Next
          </button>
        </div>
      </Panel>
    </div>
  );
}
