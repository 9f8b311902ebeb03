import { useApp } from "../app-context";
import type { RunArtifact } from "../api/types";
import { saveNotice, saveText } from "../lib/bridge";
import { useAction } from "../lib/useAction";
import { findingsToCsv, type CsvContext } from "../lib/findings";

/** Export of a run: the stored artifact as JSON and its findings as CSV. */
export function ExportButtons({
  runId,
  artifact,
  csvContext,
}: {
  runId: string;
  artifact: RunArtifact | null;
  /** Waivers and comparison for the CSV's waived and delta columns. */
  csvContext?: CsvContext;
}) {
  const { api, projectRoot, notify } = useApp();
  const exporting = useAction(
    async (kind: "json" | "csv") => {
      // The stored file is the record of the run; read it fresh so the export
      // is exactly what is on disk.
      const stored = (await api.getRun(projectRoot, runId)) ?? artifact;
      const content = kind === "json" ? JSON.stringify(stored, null, 2) : findingsToCsv(runId, stored.violations ?? [], csvContext);
      const filename = kind === "json" ? `${runId}.json` : `${runId}_findings.csv`;
      const outcome = await saveText(content, filename, kind === "json" ? "application/json" : "text/csv", projectRoot);
      const notice = saveNotice(outcome);
      notify(notice.kind, notice.text);
    },
    { onError: (message) => notify("error", `Export failed: ${message}`) },
  );

  return (
    <div className="button-group" role="group" aria-label="Export">
      <button type="button" onClick={() => void exporting.run("json")} disabled={exporting.busy}>
        Export JSON
      </button>
      <button type="button" onClick={() => void exporting.run("csv")} disabled={exporting.busy}>
        Export findings CSV
      </button>
    </div>
  );
}
