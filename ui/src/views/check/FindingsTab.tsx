import type { RunArtifact } from "../../api/types";
import { plural } from "../../lib/format";
import type { Triage } from "../../lib/useTriage";
import type { FindingRow } from "../../lib/triage";
import { Empty, ErrorText, Panel, Spinner } from "../../components/ui";
import { FindingsTable } from "../../components/FindingsTable";

/** The run's findings to triage, once its stored run has been read. */
export function FindingsTab({
  runId,
  artifact,
  loading,
  expected,
  triage,
  openKey,
  openSeq,
  onWaive,
  onWaiveMany,
  onOpenChange,
}: {
  runId: string;
  artifact: RunArtifact | null;
  /** Whether the stored run is still being read. */
  loading: boolean;
  /** How many findings the check answered, for the wait. */
  expected: number;
  triage: Triage;
  openKey: string | null;
  openSeq?: number;
  onWaive: (row: FindingRow) => void;
  onWaiveMany: (rows: FindingRow[]) => void;
  onOpenChange: (key: string | null) => void;
}) {
  if (loading) return <Spinner label={`Reading the ${plural(expected, "finding")} of this run…`} />;
  if (!artifact) return <Empty>The stored run could not be read, so its findings cannot be shown.</Empty>;
  return (
    <Panel className="findings-panel">
      {triage.errors.map((e) => (
        <ErrorText key={e} error={e} />
      ))}
      <FindingsTable
        runId={runId}
        rows={triage.rows}
        artifact={artifact}
        evidence={triage.evidence}
        hasDelta={triage.delta !== null}
        onWaive={onWaive}
        onWaiveMany={onWaiveMany}
        openKey={openKey}
        openSeq={openSeq}
        onOpenChange={onOpenChange}
      />
    </Panel>
  );
}
