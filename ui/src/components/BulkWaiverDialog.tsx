import { useEffect, useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { Waiver } from "../api/types";
import { waiverTargets, type FindingRow } from "../lib/triage";
import { plural } from "../lib/format";
import { endOfDayUtc } from "../lib/waivers";
import { useAction } from "../lib/useAction";
import { ApprovalFields } from "./ApprovalFields";
import { FormDialog } from "./FormDialog";

const LISTED = 8;

/** One approver and one rationale for several findings: one waiver per check
 *  and entity, recorded one after another through the waiver route. */
export function BulkWaiverDialog({
  rows,
  onClose,
  onCreated,
}: {
  rows: FindingRow[] | null;
  onClose: () => void;
  onCreated?: (waivers: Waiver[]) => void;
}) {
  const { api, projectRoot, reviewer, setReviewer, notify, bumpRevision } = useApp();
  const [approver, setApprover] = useState(reviewer);
  const [rationale, setRationale] = useState("");
  const [expires, setExpires] = useState("");
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  // Pairs recorded by an earlier, interrupted attempt are not sent again.
  const [recorded, setRecorded] = useState<ReadonlySet<string>>(() => new Set());
  const pair = (t: { check_id: string; entity: string }) => `${t.check_id}\n${t.entity}`;
  const all = rows ? waiverTargets(rows) : { targets: [], skipped: 0 };
  const targets = all.targets.filter((t) => !recorded.has(pair(t)));
  const skipped = all.skipped;
  const recording = useAction(record);
  const busy = recording.busy;

  useEffect(() => {
    if (!rows) return;
    setApprover(reviewer);
    setRationale("");
    setExpires("");
    recording.setError(null);
    setProgress(null);
    setRecorded(new Set());
    // Only a new choice of findings resets the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows]);

  function submit() {
    if (targets.length === 0) return recording.setError("None of the chosen findings needs a waiver.");
    if (!approver.trim()) return recording.setError("Name the approver of the waivers.");
    if (!rationale.trim()) return recording.setError("Give the rationale: why these findings may pass.");
    void recording.run();
  }

  async function record() {
    const created: Waiver[] = [];
    setProgress({ done: 0, total: targets.length });
    try {
      for (const t of targets) {
        created.push(
          await api.createWaiver({
            project_root: projectRoot,
            check_id: t.check_id,
            entity: t.entity,
            approved_by: approver.trim(),
            rationale: rationale.trim(),
            // The whole chosen day, as the hint promises; a bare date would end at its midnight.
            expires_at: expires ? endOfDayUtc(expires) : undefined,
          }),
        );
        setRecorded((r) => new Set(r).add(pair(t)));
        setProgress({ done: created.length, total: targets.length });
      }
    } catch (e) {
      // What was recorded stays recorded; say exactly where it stopped.
      const failed = targets[created.length];
      throw new Error(
        `${plural(created.length, "waiver")} recorded, then ${failed.check_id} on ${failed.entity} failed: ${errorMessage(e)}`,
      );
    } finally {
      setProgress(null);
      if (created.length > 0) {
        setReviewer(approver);
        bumpRevision();
        onCreated?.(created);
      }
    }
    notify("success", `${plural(created.length, "waiver")} recorded. They apply from the next check.`);
    onClose();
  }

  return (
    <FormDialog
      open={rows !== null}
      title="Waive the selected findings"
      busy={busy}
      error={recording.error}
      onClose={onClose}
      onSubmit={submit}
      cancelLabel={recording.error ? "Close" : "Cancel"}
      submitLabel={`Record ${plural(targets.length, "waiver")}`}
      submitDisabled={targets.length === 0}
    >
      <p className="dialog-context">
        {plural(targets.length, "waiver")} for {plural(rows?.length ?? 0, "selected finding")}
        {skipped > 0 && ` (${skipped} passed over: warnings need no waiver, and waived findings have one)`}.
      </p>
      {targets.length > 0 && (
        <ul className="mono small target-list">
          {targets.slice(0, LISTED).map((t) => (
            <li key={`${t.check_id} ${t.entity}`}>
              {t.check_id} on {t.entity}
            </li>
          ))}
          {targets.length > LISTED && <li className="muted">and {targets.length - LISTED} more</li>}
        </ul>
      )}
      <ApprovalFields
        namePrefix="bulk_"
        approver={approver}
        onApprover={setApprover}
        rationale={rationale}
        onRationale={setRationale}
        rationaleHint="One rationale for all of them, kept with each waiver."
        disabled={busy}
      />
      <div className="field">
        <label htmlFor="bulk-expires">Expires on</label>
        <input id="bulk-expires" type="date" value={expires} onChange={(e) => setExpires(e.target.value)} disabled={busy} />
        <span className="hint">
          {expires ? "The waivers stop covering these findings after this day." : "No expiry: the waivers hold until someone revokes them."}
        </span>
      </div>
      {progress && (
        <p role="status" className="small">
          Recording {progress.done + 1} of {progress.total}…
        </p>
      )}
    </FormDialog>
  );
}
