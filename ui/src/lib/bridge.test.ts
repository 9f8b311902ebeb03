import { afterEach, describe, expect, it, vi } from "vitest";
import { getBridge, saveText } from "./bridge";

afterEach(() => {
  delete window.tarven_bridge;
});

function desktopBridge(savedPath: string | null) {
  const bridge = {
    browse_project_folder: vi.fn(async () => "/boards/sn3"),
    browse_fmea_file: vi.fn(async () => null),
    browse_bom_file: vi.fn(async () => null),
    save_file: vi.fn(async () => savedPath),
  };
  window.tarven_bridge = bridge;
  return bridge;
}

describe("desktop bridge", () => {
  it("is found only when it offers the dialogs", () => {
    expect(getBridge()).toBeNull();
    window.tarven_bridge = { browse_project_folder: async () => null };
    expect(getBridge()).toBeNull();
    desktopBridge(null);
    expect(getBridge()).not.toBeNull();
  });

  it("saves through the native dialog with the proposed name", async () => {
    const bridge = desktopBridge("/home/ana/run-1.json");
    expect(await saveText("{}", "run-1.json", "application/json")).toEqual({ kind: "saved", path: "/home/ana/run-1.json" });
    expect(bridge.save_file).toHaveBeenCalledWith("{}", "run-1.json", null);
    await saveText("{}", "run-1.json", "application/json", "/home/ana/board");
    expect(bridge.save_file).toHaveBeenLastCalledWith("{}", "run-1.json", "/home/ana/board");
  });

  it("reports a cancelled dialog", async () => {
    desktopBridge(null);
    expect(await saveText("{}", "run-1.json", "application/json")).toEqual({ kind: "cancelled" });
  });

  it("downloads in a plain browser", async () => {
    const createObjectURL = vi.fn(() => "blob:tarven/1");
    Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() });
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(`${this.download} ${this.href}`);
    });
    expect(await saveText("a,b\r\n", "run-1_findings.csv", "text/csv")).toEqual({
      kind: "downloaded",
      filename: "run-1_findings.csv",
    });
    expect(clicked).toEqual(["run-1_findings.csv blob:tarven/1"]);
    const blob = (createObjectURL.mock.calls[0] as unknown as [Blob])[0];
    expect(blob.type).toBe("text/csv");
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blob);
    });
    expect(text).toBe("a,b\r\n");
  });
});
