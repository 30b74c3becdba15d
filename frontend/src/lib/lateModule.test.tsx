import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { lateModule, useLateModule, type LateModule } from "./lateModule";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("lateModule", () => {
  it("fetches once for every caller and is at hand once fetched", async () => {
    const pending = deferred<{ name: string }>();
    const fetch = vi.fn(() => pending.promise);
    const late = lateModule(fetch);
    expect(fetch).not.toHaveBeenCalled();
    const first = late.load();
    const second = late.load();
    expect(late.loaded()).toBeNull();
    pending.resolve({ name: "m" });
    expect(await first).toBe(await second);
    expect(late.loaded()).toEqual({ name: "m" });
    await late.load();
    expect(fetch).toHaveBeenCalledOnce();
  });

  it("fetches again after a failed fetch", async () => {
    const fetch = vi.fn<() => Promise<string>>().mockRejectedValueOnce(new Error("gone")).mockResolvedValueOnce("m");
    const late = lateModule(fetch);
    await expect(late.load()).rejects.toThrow("gone");
    expect(late.loaded()).toBeNull();
    expect(await late.load()).toBe("m");
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe("useLateModule", () => {
  function Shows({ late }: { late: LateModule<string> }) {
    return <p>{useLateModule(late) ?? "none"}</p>;
  }

  it("shows a loaded module in its first render, and one still to fetch once fetched", async () => {
    const ready = lateModule(() => Promise.resolve("ready"));
    await ready.load();
    expect(render(<Shows late={ready} />).container.textContent).toBe("ready");

    const pending = deferred<string>();
    const late = lateModule(() => pending.promise);
    const view = render(<Shows late={late} />);
    expect(view.container.textContent).toBe("none");
    await act(async () => pending.resolve("late"));
    expect(view.container.textContent).toBe("late");
  });

  it("starts fetching as it mounts and shows nothing when the fetch fails", async () => {
    const pending = deferred<string>();
    const fetch = vi.fn(() => pending.promise);
    const view = render(<Shows late={lateModule(fetch)} />);
    expect(fetch).toHaveBeenCalledOnce();
    await act(async () => pending.reject(new Error("gone")));
    expect(view.container.textContent).toBe("none");
  });
});
