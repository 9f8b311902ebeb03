import { useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { AuditVerify } from "../api/types";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp, formatValue } from "../lib/format";
import { Badge, Empty, ErrorText, Mono, Panel, Spinner } from "../components/ui";

const PAGE_SIZES = [25, 50, 100];

const ACTION_PREFIXES = [
  { value: "", label: "All actions" },
  { value: "gate.", label: "Gate checks" },
  { value: "waiver.", label: "Waivers" },
  { value: "signoff.", label: "Sign-offs" },
  { value: "comment.", label: "Comments" },
];

export function AuditView() {
  const { api, projectRoot, revision } = useApp();
  const [actor, setActor] = useState("");
  const [actorInput, setActorInput] = useState("");
  const [action, setAction] = useState("");
  const [limit, setLimit] = useState(50);
  const [offset, setOffset] = useState(0);
  const events = useLoad(
    () => api.audit(projectRoot, { actor, action, limit, offset }),
    [api, projectRoot, actor, action, limit, offset, revision],
  );
  const [verify, setVerify] = useState<AuditVerify | null>(null);
  const [verifyError, setVerifyError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);

  async function runVerify() {
    setVerifying(true);
    setVerifyError(null);
    setVerify(null);
    try {
      setVerify(await api.auditVerify(projectRoot));
    } catch (e) {
      setVerifyError(errorMessage(e));
    } finally {
      setVerifying(false);
    }
  }

  const total = events.data?.total ?? 0;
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
          <button type="button" className="primary" onClick={() => void runVerify()} disabled={verifying}>
            {verifying ? "Verifying…" : "Verify chain"}
          </button>
        }
      >
        <div className="verify-result" aria-live="polite">
          {!verify && !verifyError && !verifying && (
            <span className="muted">Recompute every hash and sequence number of the log.</span>
          )}
          {verifying && <Spinner label="Verifying the chain…" />}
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
              <ul className="mono small">
                {verify.errors.map((e, i) => (
                  <li key={i}>{e}</li>
                ))}
              </ul>
            </div>
          )}
          <ErrorText error={verifyError} />
        </div>
      </Panel>

      <Panel title="Events">
        <form
          className="filter-bar"
          onSubmit={(e) => {
            e.preventDefault();
            setActor(actorInput.trim());
            setOffset(0);
          }}
        >
          <div className="field">
            <label htmlFor="audit-actor">Actor</label>
            <input
              id="audit-actor"
              type="text"
              value={actorInput}
              onChange={(e) => setActorInput(e.target.value)}
              onBlur={() => {
                setActor(actorInput.trim());
                setOffset(0);
              }}
              placeholder="exact name, e.g. api"
            />
          </div>
          <div className="field">
            <label htmlFor="audit-action">Action</label>
            <select
              id="audit-action"
              value={action}
              onChange={(e) => {
                setAction(e.target.value);
                setOffset(0);
              }}
            >
              {ACTION_PREFIXES.map((a) => (
                <option key={a.value} value={a.value}>
                  {a.label}
                </option>
              ))}
            </select>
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
          <button type="submit">Apply</button>
        </form>
        <ErrorText error={events.error} />
        {events.loading && !events.data && <Spinner label="Loading events…" />}
        {events.data && events.data.events.length === 0 && <Empty>No events match.</Empty>}
        {events.data && events.data.events.length > 0 && (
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
                {events.data.events.map((e) => (
                  <tr key={e.seq}>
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
