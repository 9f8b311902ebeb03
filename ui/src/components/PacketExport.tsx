import { useApp } from "../app-context";
import { saveNotice, saveText } from "../lib/bridge";
import { useAction } from "../lib/useAction";

/** "Export review packet": the run's decision, inputs, findings, waivers,
 *  sign-offs, comments, trace and audit head in one HTML file, saved through
 *  the desktop's dialog or downloaded in a browser. */
export function PacketExport({ runId }: { runId: string }) {
  const { api, projectRoot, notify } = useApp();
  const exporting = useAction(
    async () => {
      const html = await api.packet(projectRoot, runId);
      const notice = saveNotice(await saveText(html, `review-packet-${runId}.html`, "text/html", projectRoot));
      notify(notice.kind, notice.text);
    },
    { onError: (message) => notify("error", `Review packet export failed: ${message}`) },
  );
  return (
    <button type="button" onClick={() => void exporting.run()} disabled={exporting.busy}>
      Export review packet
    </button>
  );
}
