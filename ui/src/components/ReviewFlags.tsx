import { useState } from "react";
import { useApp } from "../app-context";
import type { ChangedEvidence, SignedInputsChanged } from "../api/types";
import { useAction } from "../lib/useAction";
import { ApproverField } from "./ApproverField";
import { Mono } from "./ui";

export const WAIVED_EVIDENCE_CHANGED = "waived evidence changed: re-confirm";

/** What reviewers must look at again before relying on the run: a sign-off
 *  of the baseline given on other inputs, and waivers whose evidence changed
 *  (each re-confirmed in one action, which the audit log records). */
export function ReviewFlags({
  signedInputs,
  changedEvidence,
}: {
  signedInputs: SignedInputsChanged | null | undefined;
  changedEvidence: ChangedEvidence[] | undefined;
}) {
  const { api, projectRoot, reviewer, setReviewer, notify, bumpRevision } = useApp();
  const [confirmer, setConfirmer] = useState(reviewer);
  const [done, setDone] = useState<Set<string>>(new Set());
  const reconfirming = useAction(
    async (waiverId: string) => {
      if (!confirmer.trim()) throw new Error("Name who re-confirms the waiver.");
      await api.reconfirmWaiver(projectRoot, waiverId, confirmer.trim());
      setReviewer(confirmer);
      setDone((before) => new Set([...before, waiverId]));
      notify("success", `${waiverId} re-confirmed on its evidence as it is now`);
      bumpRevision();
    },
    { onError: (message, waiverId) => notify("error", `Re-confirming ${waiverId} failed: ${message}`) },
  );
  const busy = reconfirming.busy;
  const changed = (changedEvidence ?? []).filter((c) => !done.has(c.waiver_id));
  if (!signedInputs && changed.length === 0) return null;

  return (
    <div className="review-flags" role="alert">
      {signedInputs && (
        <p className="banner banner-warn">
          <strong>{signedInputs.message}</strong>: <Mono>{signedInputs.signoff_id}</Mono> signed off run{" "}
          <Mono>{signedInputs.signed_run_id}</Mono>; changed since: {signedInputs.changed_inputs.join(", ")}. This run's
          sign-off starts afresh.
        </p>
      )}
      {changed.length > 0 && (
        <div className="banner banner-warn">
          <ul>
            {changed.map((c) => (
              <li key={c.waiver_id}>
                <Mono>{c.waiver_id}</Mono> ({c.check_id} on {c.entity_id}): <strong>{WAIVED_EVIDENCE_CHANGED}</strong>{" "}
                <button type="button" onClick={() => void reconfirming.run(c.waiver_id)} disabled={busy}>
                  Re-confirm {c.waiver_id}
                </button>
              </li>
            ))}
          </ul>
          <ApproverField label="Re-confirmed by" name="reconfirmed_by" value={confirmer} onChange={setConfirmer} disabled={busy} />
        </div>
      )}
    </div>
  );
}
