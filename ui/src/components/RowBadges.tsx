import { isWaived, type FindingRow } from "../lib/triage";

function WaiverMark({ row }: { row: FindingRow }) {
  const state = row.waiver;
  if (state.kind === "none") return null;
  const w = state.waiver;
  if (state.kind === "waived") {
    return (
      <span className="mark mark-waived" title={`Waiver ${w.waiver_id} by ${w.approved_by}`}>
        WAIVED
      </span>
    );
  }
  if (state.kind === "warning") {
    return (
      <span className="mark mark-waived" title={`Waiver ${w.waiver_id} applies to this warning`}>
        WAIVER ON WARNING
      </span>
    );
  }
  return (
    <span className="mark mark-lapsed" title={`Waiver ${w.waiver_id} ${state.life}`}>
      WAIVER {state.life.toUpperCase()}
    </span>
  );
}

/** BLOCKING, NEW, WAIVED and the comment count of a finding. */
export function RowBadges({ row }: { row: FindingRow }) {
  return (
    <span className="row-badges">
      {row.blocking && !isWaived(row) && <span className="mark mark-blocking">BLOCKING</span>}
      {row.delta === "new" && <span className="mark mark-new">NEW</span>}
      <WaiverMark row={row} />
      {row.comments > 0 && (
        <span className="mark mark-comments" title={`${row.comments} comment${row.comments === 1 ? "" : "s"}`}>
          <svg className="mark-icon" viewBox="0 0 16 16" width="10" height="10" aria-hidden="true">
            <path d="M2 2h12v9H7l-3 3v-3H2z" fill="currentColor" />
          </svg>{" "}
          {row.comments}
          <span className="sr-only"> comment{row.comments === 1 ? "" : "s"}</span>
        </span>
      )}
    </span>
  );
}
