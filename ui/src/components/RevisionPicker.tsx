import { useId } from "react";
import type { RunSummary } from "../api/types";
import { errorMessage } from "../app-context";
import { getBridge } from "../lib/bridge";
import { formatTimestamp } from "../lib/format";
import { useAction } from "../lib/useAction";
import { ErrorText, SelectField, TextField } from "./ui";

export interface RevisionChoice {
  kind: "folder" | "run";
  folder: string;
  runId: string;
}

/** One side of a revision compare: a folder holding a .tarven.yml, or a
 *  filed run of the open project. */
export function RevisionPicker({
  legend,
  name,
  value,
  onChange,
  runs,
  projectRoot,
}: {
  legend: string;
  /** "old" or "new", for the form's field names. */
  name: string;
  value: RevisionChoice;
  onChange: (value: RevisionChoice) => void;
  runs: RunSummary[];
  projectRoot: string;
}) {
  const id = useId();
  const browsing = useAction(async () => {
    const bridge = getBridge();
    if (!bridge) return;
    let chosen: string | null;
    try {
      chosen = await bridge.browse_project_folder(value.folder.trim() || projectRoot || null);
    } catch (e) {
      throw new Error(`The folder dialog failed: ${errorMessage(e)}`);
    }
    if (chosen) onChange({ ...value, kind: "folder", folder: chosen });
  });
  // Newest first: the run to compare with is most often a recent one.
  const runOptions = [...runs].reverse().map((r) => ({
    value: r.run_id,
    label: `${r.run_id} · ${formatTimestamp(r.timestamp)} · ${r.gate_verdict ?? r.verdict}`,
  }));
  return (
    <fieldset className="revision-picker" data-side={name}>
      <legend>{legend}</legend>
      <div className="radio-row" role="radiogroup" aria-label={`${legend}: kind`}>
        {(["folder", "run"] as const).map((kind) => (
          <label key={kind}>
            <input
              type="radio"
              name={`${id}-${name}-kind`}
              value={kind}
              checked={value.kind === kind}
              onChange={() => onChange({ ...value, kind })}
              disabled={kind === "run" && runs.length === 0}
            />
            {kind === "folder" ? " Folder" : " Filed run"}
          </label>
        ))}
      </div>
      {value.kind === "folder" ? (
        <div className="field-row">
          <TextField
            label="Folder"
            name={`${name}_folder`}
            value={value.folder}
            onChange={(folder) => onChange({ ...value, folder })}
            placeholder="/path/to/revision (with its .tarven.yml)"
            required
          />
          {getBridge() && (
            <button type="button" onClick={() => void browsing.run()} disabled={browsing.busy}>
              Browse…
            </button>
          )}
        </div>
      ) : (
        <SelectField
          label="Run"
          name={`${name}_run_id`}
          value={value.runId}
          onChange={(runId) => onChange({ ...value, runId })}
          options={runOptions}
        />
      )}
      <ErrorText error={browsing.error} />
    </fieldset>
  );
}
