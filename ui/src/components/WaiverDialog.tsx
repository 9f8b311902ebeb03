import { useEffect, useState } from "react";
import { useApp, errorMessage } from "../app-context";
import type { Violation, Waiver } from "../api/types";
import { CHECK_IDS } from "../lib/checks";
import { useAction } from "../lib/useAction";
import { dateInDays, endOfDayUtc, waiversToCreate, type WaiverReach as Reach } from "../lib/waivers";
import { SelectField, TextField } from "./ui";
import { ApprovalFields } from "./ApprovalFields";
import { FormDialog } from "./FormDialog";

export interface WaiverDraft {
  check_id: string;
  entity: string;
  /** The finding message, shown for context only. */
  context?: string;
  /** The run's findings, to waive every one on the same entity. */
  findings?: Violation[];
}

/** A new waiver lasts this long unless the approver says otherwise. */
export const DEFAULT_VALIDITY_DAYS = 90;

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
  const [reach, setReach] = useState<Reach>("finding");
  const [expires, setExpires] = useState(true);
  const [until, setUntil] = useState(() => dateInDays(Date.now(), DEFAULT_VALIDITY_DAYS));
  const recording = useAction(record);
  const busy = recording.busy;

  useEffect(() => {
    if (!draft) return;
    setCheckId(draft.check_id || CHECK_IDS[0]);
    setEntity(draft.entity);
    setApprover(reviewer);
    setRationale("");
    setReach("finding");
    setExpires(true);
    setUntil(dateInDays(Date.now(), DEFAULT_VALIDITY_DAYS));
    recording.setError(null);
    // Only a new draft resets the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft]);

  function submit() {
    const refusal = draftRefusal();
    if (refusal) return recording.setError(refusal);
    void recording.run();
  }

  function draftRefusal(): string | null {
    if (!entity.trim()) return "Name the entity the waiver covers.";
    if (!approver.trim()) return "Name the approver of the waiver.";
    if (!rationale.trim()) return "Give the rationale: why this finding may pass.";
    if (expires && !/^\d{4}-\d{2}-\d{2}$/.test(until)) return "Give the date until which the waiver is valid, or choose no expiry.";
    if (expires && until < today) return "The waiver would already have expired: choose today or a later date.";
    return null;
  }

  async function record() {
    const made: Waiver[] = [];
    try {
      for (const w of waiversToCreate(reach, checkId, entity.trim(), draft?.findings)) {
        made.push(
          await api.createWaiver({
            project_root: projectRoot,
            check_id: w.check_id,
            entity: entity.trim(),
            approved_by: approver.trim(),
            rationale: rationale.trim(),
            expires_at: expires ? endOfDayUtc(until) : null,
            scope: w.scope,
          }),
        );
      }
    } catch (e) {
      // Part of a whole-entity waiver may already be recorded: say which.
      if (made.length > 0) bumpRevision();
      throw made.length > 0 ? new Error(`Recorded ${made.map((w) => w.waiver_id).join(", ")}, then: ${errorMessage(e)}`) : e;
    }
    setReviewer(approver);
    const ids = made.map((w) => w.waiver_id).join(", ");
    const target = reach === "project" ? `${checkId} on every entity` : reach === "entity" ? `every error on ${entity.trim()}` : `${checkId} on ${entity.trim()}`;
    notify(
      "success",
      `${made.length === 1 ? "Waiver" : "Waivers"} ${ids} recorded for ${target}, ${expires ? `valid until ${until}` : "without expiry"}. ${made.length === 1 ? "It applies" : "They apply"} from the next check.`,
    );
    onCreated?.(made[0]);
    onClose();
    if (made.length > 0) bumpRevision();
  }

  const today = dateInDays(Date.now(), 0);
  const entityChecks = waiversToCreate("entity", checkId, entity.trim(), draft?.findings).map((w) => w.check_id);

  const checkOptions: { value: string; label: string }[] = CHECK_IDS.map((id) => ({ value: id, label: id }));
  if (draft?.check_id && !checkOptions.some((o) => o.value === draft.check_id)) {
    checkOptions.push({ value: draft.check_id, label: draft.check_id });
  }

  return (
    <FormDialog
      open={draft !== null}
      title="Waive a finding"
      busy={busy}
      error={recording.error}
      onClose={onClose}
      onSubmit={submit}
      submitLabel="Record waiver"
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
      <fieldset className="radio-group compact" disabled={busy}>
        <legend>Covers</legend>
        {(
          [
            ["finding", "This finding", `${checkId} on ${entity.trim() || "the entity"}`],
            [
              "entity",
              "This entity",
              entityChecks.length > 1
                ? `Every error on ${entity.trim()}: ${entityChecks.join(", ")} (one waiver each)`
                : `Every error on ${entity.trim() || "the entity"}; in this run only ${checkId}`,
            ],
            ["project", "Project", `${checkId} on every entity of the project`],
          ] as [Reach, string, string][]
        ).map(([value, label, hint]) => (
          <label key={value} className={`radio${reach === value ? " checked" : ""}`}>
            <input type="radio" name="waiver-reach" value={value} checked={reach === value} onChange={() => setReach(value)} />
            <span>
              <strong>{label}</strong>
              <span className="hint">{hint}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <fieldset className="radio-group compact" disabled={busy}>
        <legend>Expiry</legend>
        <label className={`radio${expires ? " checked" : ""}`}>
          <input type="radio" name="waiver-expiry" checked={expires} onChange={() => setExpires(true)} />
          <span>
            <strong>Valid until</strong>{" "}
            <input
              type="date"
              aria-label="Valid until (date)"
              name="expires_on"
              value={until}
              min={today}
              onChange={(e) => {
                setUntil(e.target.value);
                setExpires(true);
              }}
            />
            <span className="hint">The end of that day (UTC); the finding blocks again afterwards.</span>
          </span>
        </label>
        <label className={`radio${!expires ? " checked" : ""}`}>
          <input type="radio" name="waiver-expiry" checked={!expires} onChange={() => setExpires(false)} />
          <span>
            <strong>No expiry</strong>
            <span className="hint">In force until someone revokes it.</span>
          </span>
        </label>
      </fieldset>
      {!expires && (
        <p className="warning-text" role="note">
          {reach === "project"
            ? "A project-wide waiver without expiry accepts this check everywhere, for good. Set a date to limit its reach."
            : "A waiver without expiry is never reviewed again unless someone revokes it. Prefer a date."}
        </p>
      )}
      <ApprovalFields
        approver={approver}
        onApprover={setApprover}
        rationale={rationale}
        onRationale={setRationale}
        rationaleHint="Why the finding is acceptable. It is kept with the waiver and shown in the audit log."
        disabled={busy}
      />
      <p className="muted small">
        A waived error makes the verdict CONDITIONAL, which needs a human sign-off. The finding stays in every report.
      </p>
    </FormDialog>
  );
}
