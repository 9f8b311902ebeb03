import { useMemo, useState, type ReactNode } from "react";
import { useApp } from "../app-context";
import type { RunArtifact, Violation } from "../api/types";
import type { FindingRow } from "../lib/triage";
import type { FindingWaiver } from "../lib/waivers";
import { evidenceSides, inputFiles, type EvidenceIndex, type Fact } from "../lib/evidence";
import { canOpenFiles, openFile } from "../lib/bridge";
import { formatTimestamp, formatValue } from "../lib/format";
import { CommentThread } from "./CommentThread";
import { RowBadges } from "./RowBadges";
import { Mono, SeverityBadge } from "./ui";

const RELATED_SHOWN = 12;

function Facts({ facts }: { facts: Fact[] }) {
  if (facts.length === 0) return <p className="muted small">Nothing recorded in this run.</p>;
  return (
    <dl className="facts compact-facts">
      {facts.map(([key, value]) => (
        <div key={key} className="fact">
          <dt className="mono">{key}</dt>
          <dd className="wrap">{formatValue(value)}</dd>
        </div>
      ))}
    </dl>
  );
}

function OpenFileButton({ path }: { path: string | undefined }) {
  const { notify } = useApp();
  if (!path) return null;
  const name = path.split(/[\\/]/).pop() || path;
  if (!canOpenFiles()) {
    return (
      <span className="muted small file-path" title={`${path} (the desktop app opens it)`}>
        <Mono>{name}</Mono>
      </span>
    );
  }
  return (
    <button
      type="button"
      className="small link-button"
      title={path}
      onClick={() =>
        void openFile(path).then(
          (ok) => !ok && notify("error", `Could not open ${path}.`),
          (e) => notify("error", `Could not open ${path}: ${e instanceof Error ? e.message : e}`),
        )
      }
    >
      Open {name}
    </button>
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

/** One input's side of the evidence: a block of facts per component or row. */
function EvidenceSide({
  title,
  path,
  blocks,
  none,
  children,
}: {
  title: string;
  path: string | undefined;
  blocks: { id: string; facts: Fact[] }[];
  /** Said when there is nothing to show; null when the children show it. */
  none: string | null;
  children?: ReactNode;
}) {
  return (
    <section className="evidence-side" aria-label={title}>
      <header>
        <h5>{title}</h5>
        <OpenFileButton path={path} />
      </header>
      {blocks.map((b) => (
        <div key={b.id} className="evidence-block">
          <Mono>{b.id}</Mono>
          <Facts facts={b.facts} />
        </div>
      ))}
      {blocks.length === 0 && none && <p className="muted small">{none}</p>}
      {children}
    </section>
  );
}

/** One finding in full: what it says, the BOM row, FMEA rows and net it came
 *  from as the run recorded them, other findings on the same things, and its
 *  comments. */
export function FindingDetail({
  runId,
  row,
  rows,
  artifact,
  evidence,
  onWaive,
  onOpen,
  onClose,
}: {
  runId: string;
  row: FindingRow;
  rows: FindingRow[];
  artifact: RunArtifact | null;
  evidence: EvidenceIndex;
  onWaive?: () => void;
  onOpen: (id: number) => void;
  onClose: () => void;
}) {
  const { projectRoot } = useApp();
  const [showAllRelated, setShowAllRelated] = useState(false);
  const findings = useMemo(() => rows.map((r) => r.finding), [rows]);
  const sides = useMemo(() => evidenceSides(row.id, findings, evidence), [row.id, findings, evidence]);
  const files = useMemo(() => Object.fromEntries(inputFiles(artifact, projectRoot).map((f) => [f.kind, f.path])), [artifact, projectRoot]);
  const v = row.finding;
  const related = showAllRelated ? sides.related : sides.related.slice(0, RELATED_SHOWN);

  return (
    <article className="finding-details" aria-labelledby={`finding-title-${row.id}`}>
      <header className="finding-detail-head">
        <div>
          <h3 id={`finding-title-${row.id}`}>
            <Mono>{v.check_id}</Mono> on <Mono>{v.entity_id}</Mono>
          </h3>
          <p className="finding-detail-marks">
            <SeverityBadge severity={v.severity} /> <RowBadges row={row} />
          </p>
        </div>
        <button type="button" className="icon-button" aria-label="Close the finding" onClick={onClose}>
          ×
        </button>
      </header>
      <p className="finding-message">{v.message}</p>
      <dl className="facts">
        <dt>Recommended action</dt>
        <dd>{v.recommended_action || "—"}</dd>
        <dt>Issue</dt>
        <dd>
          <Mono>{v.issue_code || "—"}</Mono> <span className="muted">on a {v.entity_type || "—"}</span>
          {v.location_hint && <span className="muted"> at {v.location_hint}</span>}
        </dd>
        <dt>Finding key</dt>
        <dd>
          <Mono>{v.finding_key}</Mono>
        </dd>
      </dl>

      {waiverNote(row.waiver, v)}
      {onWaive && v.severity === "error" && row.waiver.kind !== "waived" ? (
        <div className="finding-actions">
          <button type="button" onClick={onWaive}>
            Waive this finding… <kbd>w</kbd>
          </button>
        </div>
      ) : v.severity !== "error" && row.waiver.kind === "none" ? (
        <p className="muted small">Warnings lower the score; they do not need a waiver.</p>
      ) : null}

      <h4>Where it came from</h4>
      <div className="evidence-sides">
        <EvidenceSide
          title="BOM"
          path={files.bom}
          blocks={sides.bom.map((b) => ({ id: b.ref, facts: b.facts }))}
          none="The finding names no BOM component."
        />
        <EvidenceSide
          title="FMEA"
          path={files.fmea}
          blocks={sides.fmea}
          none="No FMEA row is named by this finding or by others on its components."
        />
        <EvidenceSide title="Net" path={files.netlist} blocks={[]} none={sides.net ? null : "The finding names no net."}>
          {sides.net && (
            <div className="evidence-block">
              <Mono>{sides.net.name}</Mono>
              <p className="small">
                {sides.net.connections} uncovered connection{sides.net.connections === 1 ? "" : "s"} on this net, joining{" "}
                {sides.net.members.join(", ")}
              </p>
            </div>
          )}
        </EvidenceSide>
      </div>
      {sides.other.length > 0 && (
        <>
          <h4>Other evidence</h4>
          <Facts facts={sides.other} />
        </>
      )}

      {sides.related.length > 0 && (
        <>
          <h4>Other findings on the same parts ({sides.related.length})</h4>
          <ul className="related-list">
            {related.map((id) => (
              <li key={id}>
                <button type="button" className="link-button small" onClick={() => onOpen(id)}>
                  <Mono>{rows[id].finding.check_id}</Mono> <Mono>{rows[id].finding.entity_id}</Mono>
                </button>
              </li>
            ))}
          </ul>
          {sides.related.length > related.length && (
            <button type="button" className="small" onClick={() => setShowAllRelated(true)}>
              Show all {sides.related.length}
            </button>
          )}
        </>
      )}

      <h4>Comments on this finding</h4>
      <CommentThread targetType="violation" targetId={v.finding_key} runId={runId} compact />
    </article>
  );
}
