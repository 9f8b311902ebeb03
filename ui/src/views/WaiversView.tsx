import { useMemo, useState } from "react";
import { useApp } from "../app-context";
import type { Violation, Waiver } from "../api/types";
import { useLoad } from "../lib/useLoad";
import { formatTimestamp, plural } from "../lib/format";
import { daysToExpiry, groupWaivers, waiverReach, type WaiverLife } from "../lib/waivers";
import { Badge, Empty, ErrorText, Mono, Panel, Spinner, StateBadge } from "../components/ui";
import { WaiverDialog, type WaiverDraft } from "../components/WaiverDialog";
import { UnreadableNotice } from "../components/UnreadableNotice";

const LISTS: { life: WaiverLife; title: string; empty: string }[] = [
  { life: "active", title: "Active", empty: "No active waivers." },
  { life: "expired", title: "Expired", empty: "No waiver has expired." },
  { life: "revoked", title: "Revoked", empty: "No waiver was revoked." },
];

function Reach({ waiver, findings, runId }: { waiver: Waiver; findings: Violation[] | null; runId: string | null }) {
  if (!findings || !runId) return <span className="muted">—</span>;
  const { errors, warnings } = waiverReach(waiver, findings);
  if (errors > 0) return <span>{plural(errors, "error")}</span>;
  if (warnings > 0)
    return (
      <span title="Warnings never block the gate, so this waiver does not change the verdict.">
        applied to {plural(warnings, "warning")}
      </span>
    );
  return <span className="muted">no finding of this run</span>;
}

function WaiverTable({ waivers, life, findings, runId, now }: {
  waivers: Waiver[];
  life: WaiverLife;
  findings: Violation[] | null;
  runId: string | null;
  now: number;
}) {
  return (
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
            {life === "active" && <th scope="col">In run in focus</th>}
            <th scope="col">State</th>
          </tr>
        </thead>
        <tbody>
          {waivers.map((w) => {
            const days = daysToExpiry(w, now);
            return (
              <tr key={w.waiver_id} className={days !== null ? "expiring" : ""}>
                <td className="mono">{w.waiver_id}</td>
                <td className="mono">{w.check_id}</td>
                <td className="mono">
                  {w.scope === "project" || !w.entity ? <span className="muted">every entity</span> : w.entity}
                </td>
                <td>{w.approved_by}</td>
                <td className="wrap">{w.rationale || "—"}</td>
                <td>{formatTimestamp(w.created_at)}</td>
                <td className="nowrap">
                  {w.expires_at ? formatTimestamp(w.expires_at) : "never"}
                  {days !== null && (
                    <>
                      {" "}
                      <Badge tone="warn" title="Renew or replace it before it lapses">
                        {days === 0 ? "expires today" : `expires in ${plural(days, "day")}`}
                      </Badge>
                    </>
                  )}
                </td>
                {life === "active" && (
                  <td>
                    <Reach waiver={w} findings={findings} runId={runId} />
                  </td>
                )}
                <td>
                  <StateBadge state={life} />
                  {w.scope && w.scope !== "entity" && <span className="muted small"> {w.scope}</span>}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function WaiversView() {
  const { api, projectRoot, revision, navigate, focus, setFocus } = useApp();
  const listing = useLoad(() => api.allWaiverListing(projectRoot), [api, projectRoot, revision]);
  const waivers = { ...listing, data: listing.data?.items ?? null };
  const [draft, setDraft] = useState<WaiverDraft | null>(null);
  const now = useMemo(() => Date.now(), [waivers.data]); // eslint-disable-line react-hooks/exhaustive-deps
  const groups = useMemo(() => groupWaivers(waivers.data ?? [], now), [waivers.data, now]);
  const expiring = groups.active.filter((w) => daysToExpiry(w, now) !== null).length;
  const findings = focus?.artifact?.violations ?? null;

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
      {waivers.loading && !waivers.data && <Spinner label="Loading waivers…" />}
      <ErrorText error={waivers.error} />
      <UnreadableNotice kind="waiver" unreadable={listing.data?.unreadable} />
      {expiring > 0 && (
        <div className="banner banner-info" role="status">
          <span>
            {plural(expiring, "active waiver")} {expiring === 1 ? "expires" : "expire"} within 14 days; the findings{" "}
            {expiring === 1 ? "it covers block" : "they cover block"} again afterwards.
          </span>
        </div>
      )}
      {LISTS.map(({ life, title, empty }) => (
        <Panel
          key={life}
          title={`${title} waivers${waivers.data ? ` (${groups[life].length})` : ""}`}
          actions={
            life === "active" ? (
              <button type="button" className="primary" onClick={() => setDraft({ check_id: "", entity: "" })}>
                New waiver…
              </button>
            ) : undefined
          }
        >
          {waivers.data && groups[life].length === 0 && <Empty>{empty}</Empty>}
          {groups[life].length > 0 && (
            <WaiverTable waivers={groups[life]} life={life} findings={findings} runId={focus?.runId ?? null} now={now} />
          )}
          {life === "revoked" && (
            <p className="muted small">
              Waivers are never deleted: every one stays in <Mono>.tarven/waivers/</Mono> with its state.
            </p>
          )}
        </Panel>
      ))}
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
