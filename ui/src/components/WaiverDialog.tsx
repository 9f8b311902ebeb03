import { useEffect, useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { Waiver } from "../api/types";
import { CHECK_IDS } from "../lib/checks";
import { Dialog, ErrorText, SelectField, TextField } from "./ui";

export interface WaiverDraft {
  check_id: string;
  entity: string;
  /** The finding message, shown for context only. */
  context?: string;
}

/** Asks for approver and rationale and records a waiver. A waiver never
 *  removes a finding; it takes effect on the next check. */
export function WaiverDialog({
  draft,
  onClose,
  onCreated,
}: {
  draft: WaiverDraft | null;
  onClose: () => void;
  onCreated?: (waiver: Waiver) => void;
}) {
  const { api, projectRoot, reviewer, setReviewer, notify, bumpRevision } = useApp();
  const [checkId, setCheckId] = useState<string>(CHECK_IDS[0]);
  const [entity, setEntity] = useState("");
  const [approver, setApprover] = useState(reviewer);
  const [rationale, setRationale] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!draft) return;
    setCheckId(draft.check_id || CHECK_IDS[0]);
    setEntity(draft.entity);
    setApprover(reviewer);
    setRationale("");
    setError(null);
    // Only a new draft resets the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft]);

  async function submit() {
    if (!entity.trim()) return setError("Name the entity the waiver covers.");
    if (!approver.trim()) return setError("Name the approver of the waiver.");
    if (!rationale.trim()) return setError("Give the rationale: why this finding may pass.");
    setBusy(true);
    setError(null);
    try {
      const waiver = await api.createWaiver({
        project_root: projectRoot,
        check_id: checkId,
        entity: entity.trim(),
        approved_by: approver.trim(),
        rationale: rationale.trim(),
      });
      setReviewer(approver);
      bumpRevision();
      notify(
        "success",
        `Waiver ${waiver.waiver_id} recorded for ${waiver.check_id}${waiver.entity ? ` on ${waiver.entity}` : ""}. It applies from the next check.`,
      );
      onCreated?.(waiver);
      onClose();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  }

  const checkOptions: { value: string; label: string }[] = CHECK_IDS.map((id) => ({ value: id, label: id }));
  if (draft?.check_id && !checkOptions.some((o) => o.value === draft.check_id)) {
    checkOptions.push({ value: draft.check_id, label: draft.check_id });
  }

  return (
    <Dialog open={draft !== null} title="Waive a finding" onClose={() => !busy && onClose()}>
      <form
        className="form"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {draft?.context && <p className="dialog-context">{draft.context}</p>}
        <div className="form-row">
          <SelectField label="Check" name="check_id" value={checkId} onChange={setCheckId} options={checkOptions} disabled={busy} />
          <TextField
            label="Entity"
            name="entity"
            value={entity}
            onChange={setEntity}
            required
            disabled={busy}
            hint="Component reference, FMEA row or connection the finding names."
          />
        </div>
        <TextField label="Approved by" name="approved_by" value={approver} onChange={setApprover} required disabled={busy} autoFocus />
        <TextField
          label="Rationale"
          name="rationale"
          value={rationale}
          onChange={setRationale}
          required
          multiline
          disabled={busy}
          hint="Why the finding is acceptable. It is kept with the waiver and shown in the audit log."
        />
        <p className="muted small">
          A waived error makes the verdict CONDITIONAL, which needs a human sign-off. The finding stays in every report.
        </p>
        <ErrorText error={error} />
        <div className="form-actions">
          <button type="button" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {busy ? "Recording…" : "Record waiver"}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
