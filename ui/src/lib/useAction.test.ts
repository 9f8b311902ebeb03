import { describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useAction } from "./useAction";

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("useAction", () => {
  it("is busy with its arguments while it runs, and refuses a second run meanwhile", async () => {
    const pending = deferred();
    const action = vi.fn((_runId: string) => pending.promise);
    const { result } = renderHook(() => useAction(action));
    let first!: Promise<boolean>;
    act(() => {
      first = result.current.run("run-1");
    });
    expect([result.current.busy, result.current.args]).toEqual([true, ["run-1"]]);
    let second!: boolean;
    await act(async () => {
      second = await result.current.run("run-2");
    });
    expect(second).toBe(false);
    expect(action).toHaveBeenCalledTimes(1);
    await act(async () => {
      pending.resolve();
      expect(await first).toBe(true);
    });
    expect([result.current.busy, result.current.args, result.current.error]).toEqual([false, null, null]);
  });

  it("keeps the failure as text until the next run starts", async () => {
    const action = vi.fn().mockRejectedValueOnce(new Error("Waiver store is read-only")).mockResolvedValueOnce(undefined);
    const { result } = renderHook(() => useAction(action));
    await act(async () => {
      expect(await result.current.run()).toBe(false);
    });
    expect([result.current.busy, result.current.error]).toEqual([false, "Waiver store is read-only"]);
    await act(async () => {
      expect(await result.current.run()).toBe(true);
    });
    expect(result.current.error).toBeNull();
  });

  it("hands the failure and the arguments to onError instead, when given", async () => {
    const onError = vi.fn();
    const { result } = renderHook(() => useAction(async (_id: string) => Promise.reject("gone"), { onError }));
    await act(async () => {
      await result.current.run("run-7");
    });
    expect(onError).toHaveBeenCalledWith("gone", "run-7");
    expect(result.current.error).toBeNull();
  });

  it("runs the latest closure, so a form sends what is typed now", async () => {
    const sent: string[] = [];
    const { result, rerender } = renderHook(({ text }) => useAction(async () => void sent.push(text)), {
      initialProps: { text: "draft" },
    });
    const run = result.current.run;
    rerender({ text: "final" });
    expect(result.current.run).toBe(run);
    await act(async () => {
      await run();
    });
    expect(sent).toEqual(["final"]);
  });
});
