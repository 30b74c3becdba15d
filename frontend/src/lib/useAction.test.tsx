import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { gatewayError } from "../gateways/errors";
import { useAction, type RunOptions } from "./useAction";

const down = gatewayError("INTERNAL", "down");

describe("one busy mark and error line for a view's calls", () => {
  it("is busy while a call runs, clears the last error, and shows a failure", async () => {
    const { result } = renderHook(() => useAction());
    let finish!: () => void;
    let running!: Promise<boolean>;
    act(() => {
      result.current.setError("old");
      running = result.current.run(() => new Promise<void>((resolve) => (finish = resolve)));
    });
    expect([result.current.busy, result.current.error]).toEqual([true, null]);
    await act(async () => {
      finish();
      expect(await running).toBe(true);
    });
    expect(result.current.busy).toBe(false);
    await act(async () => {
      expect(await result.current.attempt(() => Promise.reject(down))).toEqual({ ok: false });
    });
    expect([result.current.busy, result.current.error]).toEqual([false, "down"]);
  });

  it.each<[string, RunOptions, boolean, string | null]>([
    ["a failure described its own way", { describe: () => "in use" }, false, "in use"],
    ["a failure the caller dealt with", { describe: () => null }, false, null],
    ["a call a newer one took over from", { current: () => false }, true, null],
  ])("leaves busy and error right after %s", async (_label, options, busy, error) => {
    const { result } = renderHook(() => useAction());
    await act(async () => {
      expect(await result.current.run(() => Promise.reject(down), options)).toBe(false);
    });
    expect([result.current.busy, result.current.error]).toEqual([busy, error]);
  });
});
