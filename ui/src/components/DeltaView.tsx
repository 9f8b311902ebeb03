import { useState } from "react";
import type { DeltaFinding } from "../api/types";
import { Empty, Mono, SeverityBadge } from "./ui";

interface DeltaLike {
  base_run_id: string;
  current_run_id: string;
  new_count: number;
  resolved_count: number;
  persistent_count: number;
  new_findings: DeltaFinding[];
  resolved_findings: DeltaFinding[];
  persistent_findings: DeltaFinding[];
}

type Kind = "new" | "resolved" | "persistent";

const LABELS: Record<Kind, string> = { new: "New", resolved: "Resolved", persistent: "Persistent" };

/** New, resolved and persistent findings between two runs. */
export function DeltaView({ delta }: { delta: DeltaLike }) {
  const [kind, setKind] = useState<Kind>(delta.new_count > 0 ? "new" : delta.resolved_count > 0 ? "resolved" : "persistent");
  if (!delta.base_run_id) {
    return <Empty>There is no earlier run of {delta.current_run_id} to compare with.</Empty>;
  }
  const lists: Record<Kind, DeltaFinding[]> = {
    new: delta.new_findings ?? [],
    resolved: delta.resolved_findings ?? [],
    persistent: delta.persistent_findings ?? [],
  };
  const counts: Record<Kind, number> = {
    new: delta.new_count,
    resolved: delta.resolved_count,
    persistent: delta.persistent_count,
  };
  const rows = lists[kind];
  return (
    <div className="delta">
      <p className="muted small">
        From <Mono>{delta.base_run_id}</Mono> to <Mono>{delta.current_run_id}</Mono>
      </p>
      <div className="delta-counts" role="tablist" aria-label="Kind of change">
        {(Object.keys(LABELS) as Kind[]).map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={kind === k}
            className={`delta-count delta-${k}${kind === k ? " selected" : ""}`}
            onClick={() => setKind(k)}
          >
            <span className="delta-number">{counts[k]}</span>
            <span className="delta-label">{LABELS[k]}</span>
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={`${LABELS[kind]} findings`}>
        {rows.length === 0 ? (
          <Empty>No {LABELS[kind].toLowerCase()} findings.</Empty>
        ) : (
          <table className="table compact">
            <thead>
              <tr>
                <th scope="col">Severity</th>
                <th scope="col">Check</th>
                <th scope="col">Entity</th>
                <th scope="col">Message</th>
                <th scope="col">Key</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((f) => {
                const v = f.current ?? f.previous;
                return (
                  <tr key={f.finding_key}>
                    <td>{v ? <SeverityBadge severity={v.severity} /> : "—"}</td>
                    <td className="mono">{v?.check_id}</td>
                    <td className="mono">{v?.entity_id}</td>
                    <td className="wrap">{v?.message}</td>
                    <td className="mono small">{f.finding_key}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
