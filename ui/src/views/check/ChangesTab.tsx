import type { RunView } from "../../lib/runView";
import { Empty, Panel } from "../../components/ui";
import { DeltaView } from "../../components/DeltaView";

/** What changed since the previous run, when the check compared with it. */
export function ChangesTab({ run }: { run: RunView }) {
  return (
    <Panel title="Changes since the previous run">
      {run.delta ? (
        <DeltaView delta={run.delta} />
      ) : run.fromCheck ? (
        <Empty>
          This check was not compared with the previous run. Turn on “Compare with the previous run”, or compare any two runs
          in the History.
        </Empty>
      ) : (
        <Empty>Compare stored runs in the History.</Empty>
      )}
    </Panel>
  );
}
