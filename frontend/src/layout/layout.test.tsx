import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { LayoutNode, LayoutTreeDto } from "../gateways/records";
import { createFakeGateways } from "../test-support/fakeGateways";
import { gridTemplate, SplitView } from "./LayoutGrid";
import { leavesOf, newLayoutId, normaliseWeights, resizeAdjacent } from "./layoutTree";
import { useLayoutModel, type LayoutModel } from "./useLayoutModel";

const flush = () => act(async () => {});
const leaf = (id: string, extra: Record<string, unknown> = {}): LayoutNode =>
  ({ type: "leaf", node: { id, session: null, agent: null, ...extra } }) as LayoutNode;
const split = (id: string, children: LayoutNode[], weights = children.map(() => 1), direction: "row" | "column" = "row"): LayoutNode => ({
  type: "split",
  node: { id, direction, children: children.map((node, i) => ({ node, weight: weights[i]! })) },
});

describe("weights", () => {
  it.each([
    [[], []],
    [[0, 0], [50, 50]],
    [[1, 3], [25, 75]],
    [[2, Number.NaN, 2], [49.9999875, 0.000025, 49.9999875]],
  ])("normalise %j", (weights, shares) => {
    normaliseWeights(weights).forEach((s, i) => expect(s).toBeCloseTo(shares[i]!, 9));
    expect(normaliseWeights(weights)).toHaveLength(shares.length);
  });

  it("reads [1, -3] as almost all and almost nothing", () => {
    const [a, b] = normaliseWeights([1, -3]);
    expect(a).toBeGreaterThan(99.9999);
    expect(b).toBeLessThan(0.0001);
  });

  it.each([
    [[1, 1], 0, 0.1, [1.2, 0.8]],
    [[1, 1], 0, -0.1, [0.8, 1.2]],
    [[1, 1], 0, 0.4, [1.8, 0.2]],
    [[1, 1], 0, 0.48, [1, 1]], // would leave 0.04 of 2: refused whole
    [[1, 1, 1], 1, 0.1, [1, 1.3, 0.7]],
    [[1, 1, 1], 2, 0.1, [1, 1, 1]],
    [[1, 1], -1, 0.1, [1, 1]],
    [[3, 1], 0, 0, [3, 1]],
  ])("resize %j at %s by %s", (weights, index, fraction, expected) => {
    resizeAdjacent(weights, index, fraction).forEach((w, i) => expect(w).toBeCloseTo(expected[i]!, 12));
  });

  it("writes grid templates from normalised weights", () => {
    expect(gridTemplate([1, 3])).toBe("minmax(0, 25fr) minmax(0, 75fr)");
  });

  it("makes version-4 ids without the platform's generator", () => {
    const saved = globalThis.crypto.randomUUID;
    Object.defineProperty(globalThis.crypto, "randomUUID", { value: undefined, configurable: true });
    try {
      let n = 0;
      const id = newLayoutId(() => ((n++ * 7) % 16) / 16);
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      Object.defineProperty(globalThis.crypto, "randomUUID", { value: saved, configurable: true });
    }
    expect(newLayoutId()).toMatch(/^[0-9a-f-]{36}$/);
  });
});

function model(tree: LayoutTreeDto) {
  const fake = createFakeGateways();
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  fake.backend.answer("layout.loadLayout", tree);
  const hook = renderHook(() => useLayoutModel("p"), { wrapper });
  return { ...fake, hook };
}

/** A model over the fake's own stored tree (one leaf at first). */
async function stored() {
  const fake = createFakeGateways();
  const rootId = (await fake.gateways.layout.loadLayout("p")).root.node.id;
  fake.backend.calls.length = 0;
  const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
  const hook = renderHook(() => useLayoutModel("p"), { wrapper });
  await flush();
  return { ...fake, hook, rootId };
}

const ops = (calls: unknown[][]) => calls.map((c) => c[1]);

describe("useLayoutModel", () => {
  it("splits with two fresh ids and shows the answered tree", async () => {
    const { backend, hook, rootId } = await stored();
    const version = hook.result.current.layoutVersion;
    await act(() => hook.result.current.split(rootId, "row"));
    const [op] = ops(backend.callsOf("layout.mutateLayout")) as { newLeaf: string; container: string }[];
    expect(op).toMatchObject({ type: "split", target: rootId, direction: "row" });
    expect(op!.newLeaf).not.toBe(op!.container);
    expect(leavesOf(hook.result.current.layout!.root).map((l) => l.id)).toEqual([rootId, op!.newLeaf]);
    expect(hook.result.current.layoutVersion).toBe(version + 1);
  });

  it("changes a shell cell's agent in three operations, then closes the shell", async () => {
    const { backend, hook } = model({ root: leaf("c", { session: "shell-1" }) });
    await flush();
    backend.answer("layout.mutateLayout", { root: leaf("c", { agent: "a", session: "shell-1" }) }, { root: leaf("c", { agent: "a" }) }, { root: leaf("c", { agent: "a" }) });
    await act(() => hook.result.current.setCellAgent("c", "a"));
    expect(ops(backend.callsOf("layout.mutateLayout"))).toEqual([
      { type: "setCellAgent", target: "c", agent: "a" },
      { type: "setSession", target: "c", session: null },
      { type: "setCellConversation", target: "c", conversationId: null },
    ]);
    expect(backend.callsOf("terminal.closeTerminal")).toEqual([["shell-1"]]);
  });

  it.each<[string, Record<string, unknown>, [string, string | null, string?], unknown[], unknown[][]]>([
    ["same agent: nothing", { agent: "a", session: "s" }, ["setCellAgent", "a"], [], []],
    ["agent to agent: the old one keeps running", { agent: "a", session: "s" }, ["setCellAgent", "b"], ["setCellAgent", "setSession", "setCellConversation"], []],
    ["attach what is shown: nothing", { agent: "a", session: "s" }, ["attach", "a", "s"], [], []],
    ["attach to a shell cell", { session: "shell" }, ["attach", "a", "s2"], ["setCellAgent", "setCellConversation", "setSession"], [["shell"]]],
    ["attach a new session of the same agent", { agent: "a", session: "s1" }, ["attach", "a", "s2"], ["setSession"], []],
    ["attach over another agent", { agent: "b", session: "s1" }, ["attach", "a", "s1"], ["setCellAgent", "setCellConversation"], []],
  ])("%s", async (_name, fields, [action, agent, session], sent, closed) => {
    const { backend, hook } = model({ root: leaf("c", fields) });
    await flush();
    for (let i = 0; i < 3; i++) backend.answer("layout.mutateLayout", { root: leaf("c", fields) });
    if (action === "attach") await act(() => hook.result.current.attachLiveAgentToCell("c", agent!, session!));
    else await act(() => hook.result.current.setCellAgent("c", agent));
    expect((ops(backend.callsOf("layout.mutateLayout")) as { type: string }[]).map((o) => o.type)).toEqual(sent);
    expect(backend.callsOf("terminal.closeTerminal")).toEqual(closed);
  });

  it("after a failed batch reloads the stored tree, keeps the error, and builds on what is stored", async () => {
    const { backend, hook, rootId } = await stored();
    await act(() => hook.result.current.setSession(rootId, "shell"));
    backend.pass("layout.mutateLayout").fail("layout.mutateLayout", { code: "INVALID", message: "store refused" });
    await act(() => hook.result.current.setCellAgent(rootId, "a"));
    expect(hook.result.current.error).toBe("store refused");
    expect(backend.callsOf("layout.loadLayout")).toHaveLength(2);
    // the accepted first operation shows, the refused one does not
    expect(leavesOf(hook.result.current.layout!.root)[0]).toMatchObject({ agent: "a", session: "shell" });
    // the shell is closed only after a whole batch
    expect(backend.callsOf("terminal.closeTerminal")).toEqual([["shell"]]);
    await act(() => hook.result.current.setCellConversation(rootId, "conv"));
    expect(hook.result.current.error).toBeNull();
    expect(leavesOf(hook.result.current.layout!.root)[0]).toMatchObject({ agent: "a", session: "shell", conversationId: "conv" });
  });

  it("keeps the tree and shows the message when one operation fails", async () => {
    const { backend, hook, rootId } = await stored();
    const before = hook.result.current.layout;
    backend.fail("layout.mutateLayout", { code: "NOT_FOUND", message: "no such node" });
    await act(() => hook.result.current.merge("nowhere", 0));
    expect(hook.result.current.layout).toBe(before);
    expect(hook.result.current.error).toBe("no such node");
    expect(backend.callsOf("layout.loadLayout")).toHaveLength(1);
    void rootId;
  });

  it("edits plugin cells locally, and a terminal in place of one lasts until the next load", async () => {
    const plugin: LayoutNode = { type: "customPluginLayout", node: { id: "pc", pluginId: "p", layoutType: "board", state: 1 } };
    const { backend, hook } = model({ root: split("s", [plugin, leaf("l")]) });
    await flush();
    await act(() => hook.result.current.setPluginLayoutState("pc", 2));
    const after = hook.result.current.layout!.root;
    expect(after.type === "split" && after.node.children[0]!.node).toEqual({ ...plugin, node: { ...plugin.node, state: 2 } });
    await act(() => hook.result.current.replacePluginLayoutWithTerminal("pc"));
    expect(leavesOf(hook.result.current.layout!.root).map((l) => l.id)).toEqual(["pc", "l"]);
    expect(backend.callsOf("layout.mutateLayout")).toEqual([]);
  });

  it("drops a load whose inputs changed before it answered", async () => {
    const fake = createFakeGateways();
    const first = fake.backend.hold<LayoutTreeDto>("layout.loadLayout");
    fake.backend.answer("layout.loadLayout", { root: leaf("second") });
    const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
    const hook = renderHook(({ id }) => useLayoutModel("p", id), { wrapper, initialProps: { id: "one" } });
    hook.rerender({ id: "two" });
    await flush();
    first.resolve({ root: leaf("first") });
    await flush();
    expect(leavesOf(hook.result.current.layout!.root)[0]!.id).toBe("second");
    expect(hook.result.current.busy).toBe(false);
  });
});

describe("SplitView", () => {
  function splitView(node: Extract<LayoutNode, { type: "split" }>, width = 1000) {
    const resize = vi.fn(async () => {});
    const m = { resize, layoutVersion: 0 } as unknown as LayoutModel;
    const ctx = { projectId: "p", cwd: "/", model: m, work: {} as never };
    const children = node.node.children.map(() => ({ type: "grid", node: { id: "g", colWeights: [], rowWeights: [], cells: [] } }) as LayoutNode);
    const withGrids = { ...node.node, children: node.node.children.map((c, i) => ({ ...c, node: children[i]! })) };
    const view = render(<SplitView node={withGrids} ctx={ctx} />);
    const box = view.container.firstElementChild as HTMLElement;
    Object.defineProperty(box, "clientWidth", { value: width });
    Object.defineProperty(box, "clientHeight", { value: width });
    return { resize, view };
  }
  const basis = () => screen.getAllByTestId("split-child").map((c) => c.style.flex.replace(/^0 0 calc\((.*)% - [\d.]+px\)$/, "$1"));

  it("previews while dragging and sends one resize at release", () => {
    const node = split("s", [leaf("a"), leaf("b")]) as Extract<LayoutNode, { type: "split" }>;
    const { resize } = splitView(node);
    const handle = screen.getByRole("separator");
    expect(handle.getAttribute("aria-orientation")).toBe("vertical");
    fireEvent.pointerDown(handle, { clientX: 500 });
    fireEvent.pointerMove(handle, { clientX: 550 });
    fireEvent.pointerMove(handle, { clientX: 600 });
    expect(basis()).toEqual(["60", "40"]);
    expect(resize).not.toHaveBeenCalled();
    fireEvent.pointerUp(handle, { clientX: 600 });
    expect(resize).toHaveBeenCalledTimes(1);
    const [, weights] = resize.mock.calls[0] as unknown as [string, number[]];
    expect(weights[0]).toBeCloseTo(1.2);
    expect(weights[1]).toBeCloseTo(0.8);
    expect(basis()).toEqual(["50", "50"]);
  });

  it("refuses a drag below 5 % and sends the unchanged weights; the second of two handles moves only its neighbours", () => {
    const node = split("s", [leaf("a"), leaf("b"), leaf("c")], [1, 1, 1], "column") as Extract<LayoutNode, { type: "split" }>;
    const { resize } = splitView(node, 300);
    const handles = screen.getAllByRole("separator");
    expect(handles).toHaveLength(2);
    expect(handles[1]!.getAttribute("aria-orientation")).toBe("horizontal");
    fireEvent.pointerDown(handles[1]!, { clientY: 200 });
    fireEvent.pointerUp(handles[1]!, { clientY: 230 });
    const [, moved] = resize.mock.calls[0] as unknown as [string, number[]];
    expect(moved.map((w) => Number(w.toFixed(6)))).toEqual([1, 1.3, 0.7]);
    fireEvent.pointerDown(handles[0]!, { clientY: 100 });
    fireEvent.pointerMove(handles[0]!, { clientY: 400 });
    expect(basis().map((b) => Math.round(parseFloat(b)))).toEqual([33, 33, 33]);
    fireEvent.pointerUp(handles[0]!, { clientY: 400 });
    expect(resize.mock.calls[1]).toEqual(["s", [1, 1, 1]]);
  });
});

describe("scrollToCell", () => {
  it("outlines the cell for 1200 ms and puts the old outline back; an unknown id does nothing", async () => {
    const { scrollToCell } = await import("./layoutTree");
    vi.useFakeTimers();
    try {
      const cell = document.createElement("div");
      cell.setAttribute("data-node-id", "c1");
      cell.style.outline = "1px dotted red";
      const scrolled = vi.fn();
      cell.scrollIntoView = scrolled;
      document.body.append(cell);
      scrollToCell("nowhere");
      scrollToCell("c1");
      expect(scrolled).toHaveBeenCalledWith({ block: "nearest", inline: "nearest" });
      expect(cell.style.outline).toBe("2px solid var(--color-primary, #5b9bd5)");
      vi.advanceTimersByTime(1199);
      expect(cell.style.outline).toBe("2px solid var(--color-primary, #5b9bd5)");
      vi.advanceTimersByTime(1);
      expect(cell.style.outline).toBe("1px dotted red");
      cell.remove();
    } finally {
      vi.useRealTimers();
    }
  });
});
