// The desktop window hands the page `window.tarven_bridge` with native file
// dialogs; a plain browser has none. Everything here works either way.

export interface TarvenBridge {
  /** Opens in start_dir when it is a folder. */
  browse_project_folder(start_dir?: string | null): Promise<string | null>;
  browse_fmea_file(): Promise<string | null>;
  browse_bom_file(): Promise<string | null>;
  /** Proposes default_filename in start_dir when that is a folder. */
  save_file(content: string, default_filename: string, start_dir?: string | null): Promise<string | null>;
  /** Opens a file in the desktop's program for it; older windows lack it. */
  open_file?(path: string): Promise<string | null>;
}

declare global {
  interface Window {
    tarven_bridge?: Partial<TarvenBridge>;
  }
}

/** The bridge when the page runs in the desktop window, otherwise null. */
export function getBridge(): TarvenBridge | null {
  const candidate = typeof window !== "undefined" ? window.tarven_bridge : undefined;
  if (
    candidate &&
    typeof candidate.browse_project_folder === "function" &&
    typeof candidate.save_file === "function"
  ) {
    return candidate as TarvenBridge;
  }
  return null;
}

export type SaveOutcome =
  | { kind: "saved"; path: string }
  | { kind: "downloaded"; filename: string }
  | { kind: "cancelled" };

function download(content: string, filename: string, mime: string): void {
  const blob = new Blob([content], { type: mime });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Give the browser a moment to start the download before the URL goes.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** Saves text through the native save dialog, which starts in startDir
 *  (the open project), or as a browser download. */
export async function saveText(content: string, filename: string, mime: string, startDir?: string): Promise<SaveOutcome> {
  const bridge = getBridge();
  if (bridge) {
    const path = await bridge.save_file(content, filename, startDir || null);
    return path ? { kind: "saved", path } : { kind: "cancelled" };
  }
  download(content, filename, mime);
  return { kind: "downloaded", filename };
}

/** The notice that tells the reviewer where an export went. */
export function saveNotice(outcome: SaveOutcome): { kind: "success" | "info"; text: string } {
  if (outcome.kind === "saved") return { kind: "success", text: `Saved ${outcome.path}` };
  if (outcome.kind === "downloaded") return { kind: "success", text: `Downloaded ${outcome.filename}` };
  return { kind: "info", text: "Nothing was saved (the dialog was cancelled or the file could not be written)." };
}

/** Whether the page can open a file in the desktop's own program. */
export function canOpenFiles(): boolean {
  return typeof getBridge()?.open_file === "function";
}

/** Opens an input file through the desktop window; false when it could not. */
export async function openFile(path: string): Promise<boolean> {
  const open = getBridge()?.open_file;
  if (!open) return false;
  return (await open(path)) !== null;
}
