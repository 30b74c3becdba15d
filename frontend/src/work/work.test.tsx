import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { DIProvider } from "../gateways/DIProvider";
import { normalizeWorkState } from "../readers/normalize";
import { createFakeGateways } from "../test-support/fakeGateways";
import { ConversationSummaryLine, WorkPanel, WorkPanelBoundary } from "./WorkPanel";
import { rowFacts, tasksInOrder, ticketsInOrder } from "./workOrder";

const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await act(async () => {});
};
const agentOf = (extra: Record<string, unknown>) => normalizeWorkState({ agents: [{ agentId: "a", name: "Ada", ...extra }] }).agents[0]!;
const ticket = (position: number, extra: Record<string, unknown> = {}) => ({
  ticketId: `ticket-${position}-0000`,
  conversationId: `conv-${position}`,
  position,
  status: "queued",
  source: { kind: "human" },
  requesterLabel: "",
  taskPreview: "x",
  taskLen: 1,
  ...extra,
});

describe("work-view ordering", () => {
  it("lists tickets by position and tasks newest first, equal times by id", () => {
    const agent = agentOf({
      tickets: [ticket(2), ticket(0), ticket(1)],
      backgroundTasks: [
        { taskId: "b", status: "running", updatedAtMs: 5 },
        { taskId: "c", status: "failed", updatedAtMs: 9 },
        { taskId: "a", status: "completed", updatedAtMs: 5 },
      ],
    });
    expect(ticketsInOrder(agent).map((t) => t.position)).toEqual([0, 1, 2]);
    expect(tasksInOrder(agent).map((t) => t.taskId)).toEqual(["c", "a", "b"]);
  });

  it.each([
    ["three queued tickets, empty inbox", { tickets: [ticket(0), ticket(1), ticket(2)] }, 3],
    ["inbox depth above the rest", { inboxDepth: 5, tickets: [ticket(0)] }, 5],
    ["inbox items", { inbox: [{ id: "i1", kind: "k", body: "b", createdAtMs: 1 }, { id: "i2", kind: "k", body: "b", createdAtMs: 2 }] }, 2],
    ["nothing", {}, 0],
  ])("queue depth: %s", (_name, extra, depth) => {
    expect(rowFacts(agentOf(extra), null).queueDepth).toBe(depth);
  });
});

function panel(state: unknown, fake = createFakeGateways()) {
  fake.backend.workStates.set("p", normalizeWorkState(state));
  const view = render(
    <DIProvider gateways={fake.gateways}>
      <WorkPanel projectId="p" onOpenConversation={() => {}} />
    </DIProvider>,
  );
  return { ...fake, view };
}

describe("WorkPanel", () => {
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  it("writes each ticket's line, its requester and what was cut", async () => {
    panel({
      agents: [
        {
          agentId: "a",
          name: "Ada",
          tickets: [
            ticket(2, { requesterLabel: "  ", source: { kind: "agent", agentId: "agent-zed-999" } }),
            ticket(0, { status: "inProgress", taskPreview: "p".repeat(120), taskLen: 500, source: { kind: "agent", agentId: "agent-bob-123" }, requesterLabel: "Bob" }),
            ticket(1),
          ],
        },
      ],
      conversations: [{ conversationId: "conv-0", status: "ready", objectivePreview: "ship it" }],
    });
    await flush();
    const lines = within(screen.getByRole("list", { name: "Ada tickets" })).getAllByRole("listitem");
    expect(lines.map((l) => l.firstElementChild!.textContent)).toEqual([
      `#1 In progressBob (agent-bo)·${"p".repeat(120)}+380ticket-0`,
      "#2 QueuedHuman·xticket-1",
      "#3 QueuedAgent agent-ze·xticket-2",
    ]);
    expect(screen.getByLabelText("380 more characters")).toBeTruthy();
    expect(screen.getByRole("button", { name: "open conversation conv-0" }).textContent).toBe("Goal: ship it");
    expect(screen.getByLabelText("Ada queue depth 3")).toBeTruthy();
  });

  it("attaches a live agent to the empty cell, and says when there is none", async () => {
    const { backend, gateways } = panel({ agents: [] });
    await flush();
    await gateways.agent.launchAgent("p", "a", { rows: 24, cols: 80, nodeId: "panel-cell" }, () => {});
    const session = backend.terminal().sessionId;
    backend.agents.set("p", [{ id: "a", name: "Ada", contextPath: "", profileId: "x", skills: [] }]);
    backend.workStates.set("p", normalizeWorkState({ agents: [{ agentId: "a", name: "Ada", live: { nodeId: "panel-cell", sessionId: session, kind: "pty" } }] }));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await flush();
    const cell = (await gateways.layout.loadLayout("p")).root.node.id;
    fireEvent.click(screen.getByRole("button", { name: "Attach" }));
    await flush(6);
    expect(backend.callsOf("agent.attachLiveAgent")).toEqual([["p", "a", cell]]);
    expect((await gateways.layout.loadLayout("p")).root.node).toMatchObject({ agent: "a", session });
    // the cell is taken now: no empty visible cell is left for another agent
    backend.workStates.set("p", normalizeWorkState({ agents: [{ agentId: "b", name: "Bob", live: { nodeId: "elsewhere", sessionId: "s9", kind: "pty" } }] }));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await flush();
    expect(screen.getByText("No empty visible cell.")).toBeTruthy();
  });

  it.each([
    ["clears the cell that still shows the stopped session", "same", null],
    ["leaves a cell that shows another session", "other", "other-session"],
  ])("stop %s", async (_name, which, after) => {
    const fake = createFakeGateways();
    const { backend, gateways } = fake;
    const cell = (await gateways.layout.loadLayout("p")).root.node.id;
    await gateways.agent.launchAgent("p", "a", { rows: 24, cols: 80, nodeId: cell }, () => {});
    backend.agents.set("p", [{ id: "a", name: "Ada", contextPath: "", profileId: "x", skills: [] }]);
    const session = backend.terminal().sessionId;
    await gateways.layout.mutateLayout("p", { type: "setSession", target: cell, session: which === "same" ? session : "other-session" });
    panel({ agents: [{ agentId: "a", name: "Ada", busy: { state: "busy", ticket: "t", sinceMs: 1 }, live: { nodeId: cell, sessionId: session, kind: "pty" } }] }, fake);
    await flush();
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(confirm).toHaveBeenCalledWith("Stop Ada? The current turn will be interrupted.");
    expect(backend.callsOf("agent.stopLiveAgent")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await flush(6);
    expect(backend.callsOf("agent.stopLiveAgent")).toEqual([["p", "a"]]);
    expect((await gateways.layout.loadLayout("p")).root.node).toMatchObject({ session: after });
  });

  it.each([
    ["Attach", "agent.attachLiveAgent", "elsewhere"],
    ["Stop", "agent.stopLiveAgent", "same"],
  ] as const)("says once under the agent's line why the layout refused what %s changes", async (button, call, where) => {
    const fake = createFakeGateways();
    const { backend, gateways } = fake;
    const cell = (await gateways.layout.loadLayout("p")).root.node.id;
    const nodeId = where === "same" ? cell : "elsewhere";
    await gateways.agent.launchAgent("p", "a", { rows: 24, cols: 80, nodeId }, () => {});
    const session = backend.terminal().sessionId;
    if (where === "same") await gateways.layout.mutateLayout("p", { type: "setSession", target: cell, session });
    backend.agents.set("p", [{ id: "a", name: "Ada", contextPath: "", profileId: "x", skills: [] }]);
    panel({ agents: [{ agentId: "a", name: "Ada", live: { nodeId, sessionId: session, kind: "pty" } }] }, fake);
    await flush();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    backend.fail("layout.mutateLayout", { code: "STORE", message: "layouts not writable" });
    fireEvent.click(screen.getByRole("button", { name: button }));
    await flush(6);
    expect(backend.callsOf(call)).toHaveLength(1);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["layouts not writable"]);
  });

  it("shows a rendering failure with a retry", async () => {
    const fake = createFakeGateways();
    fake.backend.answer("workState.getProjectWorkState", { agents: [null], conversations: [] });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <DIProvider gateways={fake.gateways}>
        <WorkPanelBoundary projectId="p" />
      </DIProvider>,
    );
    await flush();
    expect(screen.getByText("Work panel failed to render.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(screen.getByText("No agent work state.")).toBeTruthy();
  });
});

describe("ConversationSummaryLine", () => {
  const conv = (extra: Record<string, unknown>) =>
    normalizeWorkState({ agents: [], conversations: [{ conversationId: "c1", status: "partial", ...extra }] }).conversations[0]!;
  it.each([
    [{ objectivePreview: "goal", summaryPreview: "sum" }, "Goal: goal"],
    [{ summaryPreview: "sum", recentTurns: [{ role: "prompt", textPreview: "hi" }] }, "sum"],
    [{ recentTurns: [{ role: "prompt", textPreview: "first" }, { role: "response", textPreview: "last" }] }, "Last: last"],
  ])("previews %j", (extra, text) => {
    render(<ConversationSummaryLine conversation={conv(extra)} />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText("Partial")).toBeTruthy();
  });

  it("shows nothing without any preview", () => {
    const { container } = render(<ConversationSummaryLine conversation={conv({})} />);
    expect(container.textContent).toBe("");
  });
});
