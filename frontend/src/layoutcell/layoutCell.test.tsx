import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import type { LayoutOperationDto } from "../gateways/records";
import { LayoutGrid } from "../layout/LayoutGrid";
import { leavesOf } from "../layout/layoutTree";
import { normalizeWorkState } from "../readers/normalize";
import { createFakeGateways } from "../test-support/fakeGateways";
import { cellWork, stripChips } from "./cellState";

const flush = async (times = 4) => {
  for (let i = 0; i < times; i++) await act(async () => {});
};

function setup() {
  const fake = createFakeGateways();
  const { backend, gateways } = fake;
  backend.agents.set("p", [
    { id: "a", name: "Ada", contextPath: "", profileId: "claude", skills: [] },
    { id: "b", name: "Bob", contextPath: "", profileId: "claude", skills: [] },
  ]);
  const mount = () =>
    render(
      <DIProvider gateways={gateways}>
        <div style={{ width: 800, height: 600 }}>
          <LayoutGrid projectId="p" cwd="/proj" />
        </div>
      </DIProvider>,
    );
  const tree = async () => gateways.layout.loadLayout("p");
  const sentOps = () => backend.callsOf("layout.mutateLayout").map((c) => c[1] as LayoutOperationDto);
  return { ...fake, mount, tree, sentOps };
}

describe("a refused layout change", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  it("keeps the cell's shell alive and the cell on it when the agent cannot be stored", async () => {
    const { backend, mount, tree } = setup();
    mount();
    await flush();
    const cellId = (await tree()).root.node.id;
    const shell = backend.terminal();
    backend.fail("layout.mutateLayout", { code: "STORE", message: "layouts not writable" });
    fireEvent.change(screen.getByLabelText(`agent selector ${cellId}`), { target: { value: "a" } });
    await flush(8);
    expect(shell.closed).toBe(false);
    expect(backend.callsOf("agent.launchAgent")).toEqual([]);
    expect(leavesOf((await tree()).root)[0]).toMatchObject({ agent: null, session: shell.sessionId });
    expect(screen.getAllByText("layouts not writable")).toHaveLength(1);
  });
});

// A mounted cell whose agent "a" ran and ended as `end` says.
async function agentEnded(end: { code: number; reason?: string }) {
  const fixture = setup();
  const { backend, gateways, mount, tree } = fixture;
  const cellId = (await tree()).root.node.id;
  await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: cellId, agent: "a" });
  mount();
  await flush(8);
  const first = backend.terminal();
  first.closed = true;
  act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a", sessionId: first.sessionId, ...end }));
  await flush();
  return { ...fixture, cellId };
}

describe("the life of a cell", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  it("runs a shell, then the chosen agent, re-attaches it, and offers its conversation after it exited", async () => {
    const { backend, mount, tree, sentOps } = setup();
    const view = mount();
    await flush();
    const cellId = (await tree()).root.node.id;
    // empty leaf: a plain shell in the project folder, its session stored
    const shell = backend.terminal();
    expect([shell.cwd, shell.agentId]).toEqual(["/proj", undefined]);
    expect(sentOps()).toEqual([{ type: "setSession", target: cellId, session: shell.sessionId }]);

    // agent chosen: three operations, the shell closed, the agent launched into this cell
    backend.nextAssignedConversationId = "conv-1";
    fireEvent.change(screen.getByLabelText(`agent selector ${cellId}`), { target: { value: "a" } });
    await flush(8);
    expect(sentOps().slice(1, 4).map((o) => o.type)).toEqual(["setCellAgent", "setSession", "setCellConversation"]);
    expect(shell.closed).toBe(true);
    const [launch] = backend.callsOf("agent.launchAgent");
    expect(launch!.slice(0, 2)).toEqual(["p", "a"]);
    expect(launch![2]).toMatchObject({ nodeId: cellId });
    const agentSession = backend.terminal();
    expect(leavesOf((await tree()).root)[0]).toMatchObject({ agent: "a", session: agentSession.sessionId, conversationId: "conv-1" });

    // remounted (a reload): the session is re-attached, nothing relaunched
    view.unmount();
    const again = mount();
    await flush(8);
    expect(backend.callsOf("terminal.reattach").map((c) => c[0])).toContain(agentSession.sessionId);
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(1);

    // exited: the leaf keeps agent, session and conversation; the next mount asks to resume
    agentSession.closed = true;
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a" }));
    await flush();
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(1);
    again.unmount();
    backend.answer("agent.inspectConversation", { lastTopic: "refactor", tokenCount: 1200 });
    mount();
    await flush(8);
    expect(screen.getByTestId("resume-status").textContent).toBe("Statut : clot");
    expect(screen.getByTestId("resume-last-topic").textContent).toBe("Dernier sujet : refactor");
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Nouvelle conversation" }));
    await flush(8);
    expect(sentOps().at(-2)).toEqual({ type: "setCellConversation", target: cellId, conversationId: null });
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(2);
    expect(backend.callsOf("agent.launchAgent")[1]![2]).toMatchObject({ conversationId: undefined, nodeId: cellId });
  });

  it("says when its agent's session ended, and launches it anew when the agent is picked again or relaunched", async () => {
    const { backend, gateways, mount, tree } = setup();
    const cellId = (await tree()).root.node.id;
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: cellId, agent: "a" });
    mount();
    await flush(8);
    const first = backend.terminal();
    const selector = () => screen.getByLabelText(`agent selector ${cellId}`) as HTMLSelectElement;
    const ended = () => screen.queryByRole("status", { name: `session ended ${cellId}` });

    // another session's end, or another agent's, is not this cell's
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a", code: 0, sessionId: "older" }));
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "b", code: 0, sessionId: first.sessionId }));
    await flush();
    expect(ended()).toBeNull();

    first.closed = true;
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a", code: 3, sessionId: first.sessionId }));
    await flush();
    expect(ended()?.textContent).toContain("Ada : session terminée (code 3)");
    expect(selector().selectedOptions[0]!.textContent).toBe("Ada (session terminée (code 3))");
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(1);

    // picked again in its cell: a new program, in this cell
    fireEvent.change(selector(), { target: { value: "a" } });
    await flush(8);
    expect(ended()).toBeNull();
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(2);
    expect(backend.callsOf("agent.launchAgent")[1]![2]).toMatchObject({ nodeId: cellId });
    const second = backend.terminal();
    expect(second.sessionId).not.toBe(first.sessionId);
    expect(leavesOf((await tree()).root)[0]).toMatchObject({ agent: "a", session: second.sessionId });
    expect(selector().value).toBe("a");

    // stopped (no exit code known): the banner's button relaunches it
    second.closed = true;
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a", code: -1, sessionId: second.sessionId }));
    await flush();
    expect(ended()?.textContent).toContain("Ada : session terminée");
    expect(ended()?.textContent).not.toContain("code");
    fireEvent.click(screen.getByRole("button", { name: `relaunch ${cellId}` }));
    await flush(8);
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(3);
    expect(ended()).toBeNull();
  });

  it("keeps its ended agent's notice through a split, and launches it only when asked", async () => {
    const { backend, tree, cellId } = await agentEnded({ code: 3 });

    fireEvent.click(screen.getByRole("button", { name: `split ${cellId} columns` }));
    await flush(10);
    expect(leavesOf((await tree()).root)).toHaveLength(2);
    expect(screen.getByRole("status", { name: `session ended ${cellId}` }).textContent).toContain("Ada : session terminée (code 3)");
    const selector = screen.getByLabelText(`agent selector ${cellId}`) as HTMLSelectElement;
    expect(selector.selectedOptions[0]!.textContent).toBe("Ada (session terminée (code 3))");
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(1);
    expect(screen.queryByText(/Échec du lancement/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: `relaunch ${cellId}` }));
    await flush(8);
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(2);
    expect(screen.queryByRole("status", { name: `session ended ${cellId}` })).toBeNull();
  });

  it("says which grant its confined agent missed when the core tells, and keeps it through a split", async () => {
    const reason = "stopped at its start: its confinement does not let it write /home/u/.cache/x (not granted)";
    const { backend, cellId } = await agentEnded({ code: 1, reason });
    const notice = () => screen.getByRole("status", { name: `session ended ${cellId}` }).textContent;
    expect(notice()).toContain("Ada : session terminée (code 1)");
    expect(notice()).toContain(`Ada ${reason}`);

    fireEvent.click(screen.getByRole("button", { name: `split ${cellId} columns` }));
    await flush(10);
    expect(notice()).toContain(`Ada ${reason}`);

    // a relaunched agent that ends without a reason says none
    fireEvent.click(screen.getByRole("button", { name: `relaunch ${cellId}` }));
    await flush(8);
    const second = backend.terminal();
    second.closed = true;
    act(() => backend.emitDomainEvent({ type: "agentExited", agentId: "a", code: 1, sessionId: second.sessionId }));
    await flush();
    expect(notice()).toContain("Ada : session terminée (code 1)");
    expect(notice()).not.toContain("stopped at its start");
  });

  it("launches its agent when the leaf still names a session that is not the agent's", async () => {
    const { backend, gateways, mount, tree } = setup();
    const cellId = (await tree()).root.node.id;
    // A shell's session stored after the agent was picked, as a slow store of
    // the shell's session can leave it.
    await gateways.terminal.openTerminal({ cwd: "/proj", rows: 24, cols: 80 }, () => {});
    const shell = backend.terminal();
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: cellId, agent: "a" });
    await gateways.layout.mutateLayout("p", { type: "setSession", target: cellId, session: shell.sessionId });
    mount();
    await flush(10);
    expect(backend.callsOf("agent.launchAgent")).toHaveLength(1);
    expect(backend.callsOf("agent.launchAgent")[0]![2]).toMatchObject({ nodeId: cellId });
    expect(shell.closed).toBe(true);
    expect(leavesOf((await tree()).root)[0]).toMatchObject({ agent: "a", session: backend.terminal().sessionId });
  });

  it("resumes the leaf's conversation when asked to", async () => {
    const { backend, gateways, mount, tree } = setup();
    const cellId = (await tree()).root.node.id;
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: cellId, agent: "a" });
    await gateways.layout.mutateLayout("p", { type: "setCellConversation", target: cellId, conversationId: "conv-9" });
    await gateways.layout.mutateLayout("p", { type: "setSession", target: cellId, session: "gone" });
    mount();
    await flush(8);
    expect(screen.getByTestId("resume-status").textContent).toBe("Statut : clot");
    fireEvent.click(screen.getByRole("button", { name: "Reprendre la dernière conversation" }));
    await flush(8);
    expect(backend.callsOf("agent.launchAgent")[0]![2]).toMatchObject({ conversationId: "conv-9", nodeId: cellId });
    expect(screen.queryByTestId("resume-conversation-popup")).toBeNull();
  });

  it("pulls in its agent running in the background, and marks agents shown elsewhere", async () => {
    const { backend, gateways, mount, tree } = setup();
    const rootId = (await tree()).root.node.id;
    await gateways.layout.mutateLayout("p", { type: "split", target: rootId, direction: "row", newLeaf: "right", container: "s" });
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: rootId, agent: "b" });
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: "right", agent: "a" });
    // Ada was launched by another agent, in no cell of this layout
    await gateways.agent.launchAgent("p", "a", { rows: 24, cols: 80, nodeId: "elsewhere" }, () => {});
    const background = backend.terminal();
    mount();
    await flush(10);
    expect(backend.callsOf("agent.attachLiveAgent")).toContainEqual(["p", "a", "right"]);
    expect(leavesOf((await tree()).root).find((l) => l.id === "right")).toMatchObject({ agent: "a", session: background.sessionId });

    const options = within(screen.getByLabelText(`agent selector ${rootId}`) as HTMLElement).getAllByRole("option") as HTMLOptionElement[];
    expect(options.map((o) => [o.textContent, o.disabled])).toEqual([
      ["Plain", false],
      ["Ada (visible ailleurs)", true],
      ["Bob", false],
    ]);
    expect(screen.queryByRole("button", { name: `close ${rootId}` })).not.toBeNull();
  });

  it("offers an agent made after it mounted once its project's manifest changes", async () => {
    const { backend, mount, tree } = setup();
    mount();
    await flush();
    const cellId = (await tree()).root.node.id;
    const names = () =>
      (within(screen.getByLabelText(`agent selector ${cellId}`) as HTMLElement).getAllByRole("option") as HTMLOptionElement[]).map((o) => o.textContent);
    expect(names()).toEqual(["Plain", "Ada", "Bob"]);
    backend.agents.set("p", [...backend.agents.get("p")!, { id: "c", name: "Cid", contextPath: "", profileId: "claude", skills: [] }]);
    act(() => backend.emitDomainEvent({ type: "layoutChanged", projectId: "other" }));
    await flush();
    expect(names()).toEqual(["Plain", "Ada", "Bob"]);
    act(() => backend.emitDomainEvent({ type: "layoutChanged", projectId: "p" }));
    await flush();
    expect(names()).toEqual(["Plain", "Ada", "Bob", "Cid"]);
  });

  it("refuses an agent another cell shows, with a jump to that cell", async () => {
    const { gateways, mount, tree, sentOps } = setup();
    const rootId = (await tree()).root.node.id;
    await gateways.layout.mutateLayout("p", { type: "split", target: rootId, direction: "column", newLeaf: "below", container: "s" });
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: "below", agent: "b" });
    mount();
    await flush(8);
    const before = sentOps().length;
    // the option is disabled, but a choice may still arrive after the tree changed
    fireEvent.change(screen.getByLabelText(`agent selector ${rootId}`), { target: { value: "b" } });
    await flush(6);
    expect(screen.getByText("Cet agent est déjà actif dans une autre cellule.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "aller à la cellule" })).toBeTruthy();
    expect(sentOps().slice(before).filter((o) => o.type === "setCellAgent")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "aller à la cellule" }));
    expect(screen.queryByText("Cet agent est déjà actif dans une autre cellule.")).toBeNull();
  });
});

describe("status strip", () => {
  const entry = (extra: Record<string, unknown>) =>
    normalizeWorkState({ agents: [{ agentId: "a", name: "Ada", ...extra }] }).agents[0]!;
  const ticket = (status: string, source: object, extra: object = {}) => ({
    ticketId: `t-${status}`,
    conversationId: `c-${status}`,
    position: 0,
    status,
    source,
    requesterLabel: "Planner",
    taskPreview: "write the tests",
    taskLen: 15,
    ...extra,
  });
  it.each([
    ["idle, nothing pending", entry({}), []],
    ["idle with inbox depth 2 and one queued", entry({ inboxDepth: 2, tickets: [ticket("queued", { kind: "human" })] }), [["Queued · 2", "2 pending messages"]]],
    ["idle with one pending", entry({ inboxDepth: 1 }), [["Queued · 1", "1 pending message"]]],
    [
      "idle busy state but in-progress ticket from an agent",
      entry({ tickets: [ticket("inProgress", { kind: "agent", agentId: "x" }), ticket("queued", { kind: "human" })] }),
      [["Busy · Planner", "Planner"], ["Queued 1", "1 queued message"]],
    ],
    ["busy for a human", entry({ busy: { state: "busy", ticket: "t", sinceMs: 1 }, tickets: [ticket("inProgress", { kind: "human" })] }), [["Busy", "write the tests"]]],
    [
      "finished tasks",
      entry({ backgroundTasks: [{ taskId: "1", status: "completed" }, { taskId: "2", status: "running" }, { taskId: "3", status: "failed" }] }),
      [["Task done 2", "2 background task results"]],
    ],
  ])("%s", (_name, agent, chips) => {
    expect(stripChips(cellWork(agent, null)).map((c) => [c.text, c.title])).toEqual(chips);
  });

  it("takes the in-progress ticket's conversation before the leaf's", () => {
    const working = entry({ tickets: [ticket("inProgress", { kind: "human" })] });
    expect(cellWork(working, "leaf-conv").conversation).toBe("c-inProgress");
    expect(cellWork(entry({}), "leaf-conv").conversation).toBe("leaf-conv");
    expect(cellWork(undefined, null)).toMatchObject({ pending: 0, working: false, conversation: null });
  });
});

describe("cell overlays and strip", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  async function agentCell(choice = "Nouvelle conversation") {
    const fake = createFakeGateways();
    const { backend, gateways } = fake;
    backend.profiles = [{ id: "oc", name: "OpenCode", opencode: { localModelServerId: "srv" } }];
    backend.agents.set("p", [{ id: "a", name: "Ada", contextPath: "", profileId: "oc", skills: [] }]);
    const cellId = (await gateways.layout.loadLayout("p")).root.node.id;
    await gateways.layout.mutateLayout("p", { type: "setCellAgent", target: cellId, agent: "a" });
    await gateways.layout.mutateLayout("p", { type: "setCellConversation", target: cellId, conversationId: "conv-7" });
    backend.workStates.set(
      "p",
      normalizeWorkState({
        agents: [{ agentId: "a", name: "Ada", busy: { state: "busy", ticket: "t1", sinceMs: 1 }, tickets: [{ ticketId: "t1", conversationId: "", position: 0, status: "inProgress", source: { kind: "human" }, taskPreview: "fix it", taskLen: 6 }] }],
      }),
    );
    const opened = vi.fn();
    render(
      <DIProvider gateways={gateways}>
        <div style={{ width: 800, height: 600 }}>
          <LayoutGrid projectId="p" cwd="/proj" onOpenConversation={opened} />
        </div>
      </DIProvider>,
    );
    await flush(8);
    // the stored conversation is offered first
    fireEvent.click(screen.getByRole("button", { name: choice }));
    await flush(8);
    return { ...fake, cellId, opened };
  }

  it("covers the terminal while the local model downloads, and hides the delegation veil meanwhile", async () => {
    const { backend } = await agentCell();
    act(() =>
      backend.emitDomainEvent({
        type: "modelServerStatusChanged",
        serverId: "srv",
        status: { state: "downloading", downloadedBytes: 1_500_000, totalBytes: 3_000_000, percent: 42.4, source: "hf://qwen" },
      }),
    );
    await flush();
    const overlay = screen.getByRole("status", { name: "model server launch" });
    expect(within(overlay).getByText("Téléchargement du modèle…")).toBeTruthy();
    expect(within(overlay).getByRole("progressbar", { name: "progression du téléchargement" }).getAttribute("aria-valuenow")).toBe("42");
    expect(within(overlay).getByText("42 % · 1.5 Mo / 3.0 Mo")).toBeTruthy();
    expect(within(overlay).getByText("hf://qwen")).toBeTruthy();
    act(() => backend.emitDomainEvent({ type: "delegationReady", agentId: "a", ticket: "m1", text: "hello" }));
    await flush();
    expect(screen.queryByText("Un agent est en train de parler…")).toBeNull();
    act(() => backend.emitDomainEvent({ type: "modelServerStatusChanged", serverId: "srv", status: { state: "ready", reused: false } }));
    await flush();
    expect(screen.queryByRole("status", { name: "model server launch" })).toBeNull();
    expect(screen.getByText("Un agent est en train de parler…")).toBeTruthy();
  });

  it("interrupts the turn and opens the cell's conversation from its strip", async () => {
    const { backend, cellId, opened } = await agentCell("Reprendre la dernière conversation");
    expect(screen.getByText("Busy").getAttribute("title")).toBe("fix it");
    // In the toolbar row, not laid over the terminal's first lines.
    expect(screen.getByTestId("cell-toolbar").contains(screen.getByText("Busy"))).toBe(true);
    const loads = backend.callsOf("workState.getProjectWorkState").length;
    fireEvent.click(screen.getByRole("button", { name: `cancel current turn ${cellId}` }));
    await flush();
    expect(backend.callsOf("input.interrupt")).toEqual([["p", "a"]]);
    expect(backend.callsOf("workState.getProjectWorkState").length).toBe(loads + 1);
    backend.fail("input.interrupt", { code: "NOT_FOUND", message: "no live turn" });
    fireEvent.click(screen.getByRole("button", { name: `cancel current turn ${cellId}` }));
    await flush();
    expect(screen.getByText("no live turn")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: `open cell conversation ${cellId}` }));
    expect(opened).toHaveBeenCalledWith("conv-7");
  });
});
