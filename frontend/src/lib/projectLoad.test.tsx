import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useProjectLoad } from "./projectLoad";

// Answers the test hands out by hand, in any order.
function held<T>() {
  const calls: { key: string; resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const ask = (key: string) => new Promise<T>((resolve, reject) => void calls.push({ key, resolve, reject }));
  return { calls, ask };
}

const flush = () => act(async () => {});

function mount(options?: { needsProject?: boolean }, first = "p") {
  const loads = held<string[]>();
  const source = {};
  const view = renderHook(({ projectId }) => useProjectLoad<string[]>(projectId, source, [], () => loads.ask(projectId), options), {
    initialProps: { projectId: first },
  });
  return { loads, view };
}

describe("useProjectLoad", () => {
  it("loads at once and applies only the newest of two loads, whatever order they answer in", async () => {
    const { loads, view } = mount();
    expect(view.result.current.loading).toBe(true);
    act(() => void view.result.current.refresh());
    await flush();
    loads.calls[1]!.resolve(["new"]);
    await flush();
    loads.calls[0]!.resolve(["old"]);
    await flush();
    expect(view.result.current.value).toEqual(["new"]);
    expect(view.result.current.loading).toBe(false);
  });

  it("empties the value on a project change and drops the left project's late answer and failure", async () => {
    const { loads, view } = mount();
    loads.calls[0]!.resolve(["p1"]);
    await flush();
    act(() => void view.result.current.refresh());
    await flush();
    view.rerender({ projectId: "q" });
    await flush();
    expect(view.result.current.value).toEqual([]);
    loads.calls[1]!.reject(new Error("late failure"));
    loads.calls[2]!.resolve(["q1"]);
    await flush();
    expect(loads.calls.map((c) => c.key)).toEqual(["p", "p", "q"]);
    expect([view.result.current.value, view.result.current.error]).toEqual([["q1"], null]);
  });

  it("asks nothing without a project when it needs one", async () => {
    const { loads } = mount({ needsProject: true }, "");
    await flush();
    expect(loads.calls).toHaveLength(0);
  });

  it("shows a failed load's message", async () => {
    const { loads, view } = mount();
    loads.calls[0]!.reject(new Error("no repository"));
    await flush();
    expect([view.result.current.error, view.result.current.loading]).toEqual(["no repository", false]);
  });

  type Send = () => Promise<((v: string[]) => string[]) | void>;
  const cases: [string, Send, boolean, string[], string | null][] = [
    ["an answer updates the value", async () => (v) => [...v, "added"], true, ["base", "added"], null],
    ["no answer leaves it", async () => undefined, true, ["base"], null],
    [
      "a failure shows, answers false and keeps the value",
      async () => {
        throw new Error("refused");
      },
      false,
      ["base"],
      "refused",
    ],
  ];
  it.each(cases)("a change: %s", async (_, send, ok, value, error) => {
    const { loads, view } = mount();
    loads.calls[0]!.resolve(["base"]);
    await flush();
    let answered: boolean | undefined;
    await act(async () => {
      answered = await view.result.current.change(send);
    });
    expect([answered, view.result.current.value, view.result.current.error, view.result.current.changing]).toEqual([ok, value, error, false]);
    if (!ok) expect(view.result.current.lastFailure()).toEqual(new Error("refused"));
  });

  it("drops a change answered after the project changed, and is not left changing", async () => {
    const { loads, view } = mount();
    loads.calls[0]!.resolve(["p1"]);
    await flush();
    let finish!: () => void;
    act(() => void view.result.current.change(() => new Promise((r) => (finish = () => r((v: string[]) => [...v, "from p"])))));
    await flush();
    expect(view.result.current.changing).toBe(true);
    view.rerender({ projectId: "q" });
    loads.calls[1]!.resolve(["q1"]);
    await flush();
    finish();
    await flush();
    expect([view.result.current.value, view.result.current.changing]).toEqual([["q1"], false]);
  });
});
