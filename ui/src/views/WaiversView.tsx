import { useState } from "react";
import { useApp } from "../app-context";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp } from "../lib/format";
import { Empty, ErrorText, Mono, Panel, Spinner, StateBadge } from "../components/ui";
import { WaiverDialog, type WaiverDraft } from "../components/WaiverDialog";

export function WaiversView() {
  const { api, projectRoot, revision, navigate, focus, setFocus } = useApp();
  const waivers = useLoad(() => api.waivers(projectRoot), [api, projectRoot, revision]);
  const [draft, setDraft] = useState<WaiverDraft | null>(null);

  return (
    <div className="view">
      <div className="view-head">
        <h1>Waivers</h1>
        <p className="lede">
          A waiver records that a named approver accepts a blocking finding, with a reason. Waived errors turn the verdict
          CONDITIONAL until a reviewer signs the run off. The easiest way to waive is from the finding itself, in{" "}
          <a
            href="#/check"
            onClick={(e) => {
              e.preventDefault();
              navigate("check");
            }}
          >
            Check &amp; results
          </a>
          .
        </p>
      </div>
      <Panel
        title={`Active waivers${waivers.data ? ` (${waivers.data.length})` : ""}`}
        actions={
          <button type="button" className="primary" onClick={() => setDraft({ check_id: "", entity: "" })}>
            New waiver…
          </button>
        }
      >
        {waivers.loading && !waivers.data && <Spinner label="Loading waivers…" />}
        <ErrorText error={waivers.error} />
        {waivers.data && waivers.data.length === 0 && <Empty>No active waivers.</Empty>}
        {waivers.data && waivers.data.length > 0 && (
          <div className="table-scroll">
            <table className="table">
              <thead>
                <tr>
                  <th scope="col">Waiver</th>
                  <th scope="col">Check</th>
                  <th scope="col">Entity</th>
                  <th scope="col">Approved by</th>
                  <th scope="col">Rationale</th>
                  <th scope="col">Created</th>
                  <th scope="col">Expires</th>
                  <th scope="col">State</th>
                </tr>
              </thead>
              <tbody>
                {waivers.data.map((w) => (
                  <tr key={w.waiver_id}>
                    <td className="mono">{w.waiver_id}</td>
                    <td className="mono">{w.check_id}</td>
                    <td className="mono">{w.entity ?? <span className="muted">every entity</span>}</td>
                    <td>{w.approved_by}</td>
                    <td className="wrap">{w.rationale || "—"}</td>
                    <td>{formatTimestamp(w.created_at)}</td>
                    <td>{w.expires_at ? formatTimestamp(w.expires_at) : "never"}</td>
                    <td>
                      <StateBadge state={w.state} />
                      {w.scope && w.scope !== "entity" && <span className="muted small"> {w.scope}</span>}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <p className="muted small">
          Waivers are never deleted; an expired or revoked waiver leaves this list but stays in <Mono>.tarven/waivers/</Mono>.
        </p>
      </Panel>
      <WaiverDialog
        draft={draft}
        onClose={() => setDraft(null)}
        onCreated={() => {
          if (focus) setFocus({ ...focus, waiversChanged: true });
        }}
      />
    </div>
  );
}
