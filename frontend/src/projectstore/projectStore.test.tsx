import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { DIProvider } from "../gateways/DIProvider";
import type { AgentDto, DomainEventDto, LayoutNode } from "../gateways/records";
import { LayoutGrid } from "../layout/LayoutGrid";
import { MainShell } from "../shell/MainShell";
import { createFakeGateways, type FakeGateways } from "../test-support/fakeGateways";
import { projectStore, type ListName } from "./projectStore";
import { useProjectList, useProjectStore } from "./useProjectStore";

const flush = async (times = 4) => {
  for (let i = 0; i < times; i++) await act(async () => {});
};

const LISTS: Record<ListName, string> = {
  agents: "agent.listAgents",
  liveAgents: "agent.listLiveAgents",
  profiles: "profile.listProfiles",
  layouts: "layout.listLayouts",
};
const countCalls = (fake: FakeGateways) =>
  Object.fromEntries(Object.entries(LISTS).map(([name, op]) => [name, fake.backend.callsOf(op).length])) as Record<ListName, number>;

const agent = (id: string): AgentDto => ({ id, name: id, contextPath: "", profileId: "claude", skills: [] });

function withAgents() {
  const fake = createFakeGateways();
  fake.backend.agents.set("p", [agent("ada")]);
  fake.backend.agents.set("q", [agent("quinn")]);
  return fake;
}

describe("a grid of many cells", () => {
  const CELLS = 8;
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  it("shares one listener and one call of each list, at mount and per event, and lets go when it closes", async () => {
    const fake = withAgents();
    const leaf = (i: number): LayoutNode => ({ type: "leaf", node: { id: `cell-${i}`, session: null, agent: null } });
    fake.backend.initialLayout = () => ({
      root: {
        type: "grid",
        node: {
          id: "grid",
          colWeights: [1, 1, 1, 1],
          rowWeights: [1, 1],
          cells: Array.from({ length: CELLS }, (_, i) => ({ node: leaf(i), row: Math.floor(i / 4), col: i % 4, rowSpan: 1, colSpan: 1 })),
        },
      },
    });
    const view = render(
      <DIProvider gateways={fake.gateways}>
        <LayoutGrid projectId="p" cwd="/p" />
      </DIProvider>,
    );
    await flush(8);
    expect(view.getAllByTestId("layout-cell")).toHaveLength(CELLS);
    expect(fake.backend.domainListeners.size).toBe(1);
    expect(countCalls(fake)).toEqual({ agents: 1, liveAgents: 1, profiles: 1, layouts: 0 });
    // every cell offers the listed agent
    expect(view.getAllByRole("option", { name: "ada" })).toHaveLength(CELLS);

    const before = countCalls(fake);
    act(() => fake.backend.emitDomainEvent({ type: "agentLaunched", agentId: "ada", sessionId: "s" }));
    await flush();
    const after = countCalls(fake);
    expect([after.agents - before.agents, after.liveAgents - before.liveAgents, after.profiles - before.profiles]).toEqual([0, 1, 0]);

    view.unmount();
    expect(fake.backend.domainListeners.size).toBe(0);
    expect(projectStore(fake.gateways, "p").open).toBe(false);
  }, 30_000);
});

describe("the project store", () => {
  let fake: FakeGateways;
  let releases: (() => void)[];
  beforeEach(() => {
    fake = withAgents();
    releases = [];
  });
  afterEach(() => releases.forEach((r) => r()));

  const on = (...types: DomainEventDto["type"][]) => new Set(types);
  const exits = on("agentExited");
  const readAll = () => {
    const store = projectStore(fake.gateways, "p");
    const wants: Record<ListName, Set<DomainEventDto["type"]>> = {
      agents: on("layoutChanged"),
      liveAgents: on("agentLaunched", "agentExited"),
      profiles: on("agentProfileChanged"),
      layouts: on("layoutChanged"),
    };
    // a second reader of every list wants it fresh after an exit too
    for (const name of Object.keys(LISTS) as ListName[]) releases.push(store.retain(name, wants[name]), store.retain(name, exits));
    return store;
  };

  it.each<[string, DomainEventDto, Partial<Record<ListName, number>>]>([
    ["an agent launched", { type: "agentLaunched", agentId: "a", sessionId: "s" }, { liveAgents: 1 }],
    ["an agent exited, which both readers of the live list want", { type: "agentExited", agentId: "a" }, { agents: 1, liveAgents: 1, profiles: 1, layouts: 1 }],
    ["a profile changed", { type: "agentProfileChanged", agentId: "a", profileId: "x" }, { profiles: 1 }],
    ["its layout changed", { type: "layoutChanged", projectId: "p" }, { agents: 1, layouts: 1 }],
    ["another project's layout changed", { type: "layoutChanged", projectId: "q" }, {}],
    ["an agent got busy", { type: "agentBusyChanged", agentId: "a", busy: true }, {}],
  ])("lists again once, only what its readers want, after %s", async (_, event, expected) => {
    readAll();
    await flush();
    const before = countCalls(fake);
    expect(before).toEqual({ agents: 1, liveAgents: 1, profiles: 1, layouts: 1 });
    fake.backend.emitDomainEvent(event);
    await flush();
    const after = countCalls(fake);
    const grew = Object.fromEntries((Object.keys(LISTS) as ListName[]).map((n) => [n, after[n] - before[n]]));
    expect(grew).toEqual({ agents: 0, liveAgents: 0, profiles: 0, layouts: 0, ...expected });
  });

  it("asks nothing for a list nobody reads, and forgets a list its last reader left", async () => {
    const store = projectStore(fake.gateways, "p");
    const release = store.retain("agents", on("layoutChanged", "agentExited"));
    await flush();
    fake.backend.emitDomainEvent({ type: "layoutChanged", projectId: "p" });
    await flush();
    expect(countCalls(fake)).toEqual({ agents: 2, liveAgents: 0, profiles: 0, layouts: 0 });
    expect(store.read("agents").data?.map((a) => a.id)).toEqual(["ada"]);
    release();
    expect(store.read("agents").data).toBeUndefined();
    fake.backend.emitDomainEvent({ type: "agentExited", agentId: "ada" });
    await flush();
    expect(countCalls(fake).agents).toBe(2);
  });

  it("keeps the newer of two overlapping answers, and keeps the list after a failed one", async () => {
    const store = projectStore(fake.gateways, "p");
    const first = fake.backend.hold<AgentDto[]>("agent.listAgents");
    const second = fake.backend.hold<AgentDto[]>("agent.listAgents");
    releases.push(store.retain("agents", exits));
    const reload = store.reload("agents");
    second.resolve([agent("new")]);
    await reload;
    first.resolve([agent("old")]);
    await flush();
    expect(store.read("agents")).toMatchObject({ data: [{ id: "new" }], loading: false, failure: null });

    fake.backend.fail("agent.listAgents", { code: "INTERNAL", message: "no manifest" });
    await expect(store.reload("agents")).rejects.toMatchObject({ message: "no manifest" });
    expect(store.read("agents")).toMatchObject({ data: [{ id: "new" }], failure: { message: "no manifest" } });
  });

  it("holds one subscription while anything reads it, and drops it when the last reader leaves", async () => {
    const store = projectStore(fake.gateways, "p");
    const heard: string[] = [];
    const readers = [store.retain("agents", exits), store.retain("layouts", exits)];
    const events = await store.onDomainEvent((e) => heard.push(e.type));
    expect(fake.backend.domainListeners.size).toBe(1);
    fake.backend.emitDomainEvent({ type: "agentBusyChanged", agentId: "a", busy: true });
    expect(heard).toEqual(["agentBusyChanged"]);
    events();
    events();
    readers.forEach((r) => r());
    expect([fake.backend.domainListeners.size, store.open]).toEqual([0, false]);
    fake.backend.emitDomainEvent({ type: "agentBusyChanged", agentId: "a", busy: false });
    expect(heard).toEqual(["agentBusyChanged"]);
    // opened again, it subscribes again
    releases.push(store.retain("agents", exits));
    expect(fake.backend.domainListeners.size).toBe(1);
  });

  it("hears each event once when opened again before its first subscription answered", async () => {
    const answers: (() => void)[] = [];
    const subscribe = fake.gateways.system.onDomainEvent;
    fake.gateways.system.onDomainEvent = (handler) => {
      const subscription = subscribe(handler);
      return new Promise((resolve) => answers.push(() => resolve(subscription)));
    };
    const store = projectStore(fake.gateways, "p");
    store.retain("agents", exits)();
    releases.push(store.retain("agents", exits));
    expect(fake.backend.domainListeners.size).toBe(2);
    const asked = countCalls(fake).agents;
    fake.backend.emitDomainEvent({ type: "agentExited", agentId: "ada" });
    await flush();
    expect(countCalls(fake).agents).toBe(asked + 1);
    answers.forEach((answer) => answer());
    await flush();
    expect(fake.backend.domainListeners.size).toBe(1);
  });

  it("forgets the model-server statuses when it closes", () => {
    const store = projectStore(fake.gateways, "p");
    const release = store.retain("profiles", exits);
    fake.backend.emitDomainEvent({ type: "modelServerStatusChanged", serverId: "srv", status: { state: "starting" } });
    expect(store.modelServerStatuses()).toEqual({ srv: { state: "starting" } });
    release();
    expect(store.modelServerStatuses()).toEqual({});
  });

  it("is one per project and gateway set", () => {
    expect(projectStore(fake.gateways, "p")).toBe(projectStore(fake.gateways, "p"));
    expect(projectStore(fake.gateways, "p")).not.toBe(projectStore(fake.gateways, "q"));
    expect(projectStore(createFakeGateways().gateways, "p")).not.toBe(projectStore(fake.gateways, "p"));
  });
});

const LAYOUT_CHANGES = new Set(["layoutChanged"] as const);

describe("reading a list from a component", () => {
  it("ignores the old project's answer after the project switched, and closes that project's store", async () => {
    const fake = withAgents();
    const wrapper = ({ children }: { children: ReactNode }) => <DIProvider gateways={fake.gateways}>{children}</DIProvider>;
    const slow = fake.backend.hold<AgentDto[]>("agent.listAgents");
    const hook = renderHook(({ projectId }) => useProjectList(useProjectStore(projectId), "agents", LAYOUT_CHANGES), {
      wrapper,
      initialProps: { projectId: "p" },
    });
    await flush();
    expect(slow.called).toBe(true);
    hook.rerender({ projectId: "q" });
    await flush();
    expect(hook.result.current.data?.map((a) => a.id)).toEqual(["quinn"]);
    await act(async () => slow.resolve([agent("ada")]));
    expect(hook.result.current.data?.map((a) => a.id)).toEqual(["quinn"]);
    expect(projectStore(fake.gateways, "p").read("agents").data).toBeUndefined();
    expect(projectStore(fake.gateways, "p").open).toBe(false);
    expect(fake.backend.domainListeners.size).toBe(1);
    hook.unmount();
    expect(fake.backend.domainListeners.size).toBe(0);
  });
});

describe("project tabs", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  it("keep the shown project's store open, and closing a tab lets go of its subscription", async () => {
    const fake = createFakeGateways();
    render(
      <DIProvider gateways={fake.gateways}>
        <MainShell />
      </DIProvider>,
    );
    await flush();
    const toasts = fake.backend.domainListeners.size;
    const create = async (name: string) => {
      fireEvent.change(screen.getByLabelText("project name"), { target: { value: name } });
      fireEvent.change(screen.getByLabelText("project root"), { target: { value: `/work/${name}` } });
      fireEvent.click(screen.getByRole("button", { name: "Create project" }));
      await flush(8);
      return fake.backend.projects.find((p) => p.name === name)!.id;
    };
    const demo = await create("Demo");
    expect(screen.getByTestId("layout-grid")).toBeTruthy();
    expect([projectStore(fake.gateways, demo).open, fake.backend.domainListeners.size - toasts]).toEqual([true, 1]);

    fireEvent.click(screen.getByRole("button", { name: "open projects panel" }));
    const other = await create("Other");
    const open = () => [projectStore(fake.gateways, demo).open, projectStore(fake.gateways, other).open, fake.backend.domainListeners.size - toasts];
    expect(open()).toEqual([false, true, 1]);

    fireEvent.click(screen.getByRole("button", { name: "close Other" }));
    await flush(8);
    expect(open()).toEqual([true, false, 1]);
    fireEvent.click(screen.getByRole("button", { name: "close Demo" }));
    await flush(8);
    expect(open()).toEqual([false, false, 0]);
  }, 30_000);
});
