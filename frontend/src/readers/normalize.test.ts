import { describe, expect, it } from "vitest";
import { normalizeConversationPage, normalizeWorkState, taskStatus } from "./normalize";

describe("normalizeWorkState", () => {
  it.each([null, 42, "x", [], {}])("reads %j as an empty state without throwing", (value) => {
    expect(normalizeWorkState(value)).toEqual({ agents: [], conversations: [] });
  });

  it("fills every field of an agent that is a bare string", () => {
    expect(normalizeWorkState({ agents: ["junk"] }).agents).toEqual([
      {
        agentId: "legacy-agent-0",
        name: "Unnamed agent",
        profileId: "unknown",
        busy: { state: "idle" },
        tickets: [],
        inbox: [],
        inboxDepth: 0,
        backgroundTasks: [],
      },
    ]);
  });

  it("keeps typed fields, defaults mistyped ones and reads older key names", () => {
    const [agent] = normalizeWorkState({
      agents: [
        {
          agentId: "a",
          name: 7,
          live: { nodeId: "n", sessionId: "s", kind: "weird" },
          busy: { state: "busy", sinceMs: "soon" },
          tickets: [{ status: "inProgress", taskPreview: "abc", source: { kind: "agent" } }, null],
          inbox: [{ agent_id: "other", created_at_ms: 5, correlation_id: "c" }],
          backgroundCompletions: [{ state: "Succeeded", exitCode: 0, summary: 3 }],
        },
      ],
    }).agents;
    expect(agent).toMatchObject({
      agentId: "a",
      name: "Unnamed agent",
      live: { nodeId: "n", sessionId: "s", kind: "pty" },
      busy: { state: "busy", ticket: "unknown", sinceMs: 0 },
      inboxDepth: 1,
    });
    expect(agent!.tickets).toEqual([
      { ticketId: "legacy-ticket-0", conversationId: "", position: 0, status: "inProgress", source: { kind: "agent", agentId: "unknown" }, requesterLabel: "", taskPreview: "abc", taskLen: 3 },
      { ticketId: "legacy-ticket-1", conversationId: "", position: 1, status: "queued", source: { kind: "human" }, requesterLabel: "", taskPreview: "", taskLen: 0 },
    ]);
    expect(agent!.inbox).toEqual([
      { id: "legacy-inbox-0", agentId: "other", source: "unknown", kind: "message", body: "", createdAtMs: 5, correlationId: "c", priority: 0 },
    ]);
    expect(agent!.backgroundTasks).toEqual([
      { taskId: "legacy-task-0", ownerAgentId: "a", projectId: "", kind: "background", status: "completed", exitCode: 0, summary: null, stdoutTail: null, stderrTail: null, updatedAtMs: 0 },
    ]);
  });

  it("merges top-level inbox items into their agent once, never lowering the depth", () => {
    const state = normalizeWorkState({
      agents: [{ agentId: "a", inbox: [{ id: "i1" }], inboxDepth: 5 }, { agentId: "b" }],
      inboxItems: [{ id: "i1", agentId: "a" }, { id: "i2", agentId: "a" }, { id: "i3", agentId: "ghost" }, { id: "i4", agentId: "b" }],
    });
    expect(state.agents[0]!.inbox.map((i) => i.id)).toEqual(["i1", "i2"]);
    expect(state.agents[0]!.inboxDepth).toBe(5);
    expect(state.agents[1]!.inbox.map((i) => i.id)).toEqual(["i4"]);
    expect(state.agents[1]!.inboxDepth).toBe(1);
    expect(state).not.toHaveProperty("inboxItems");
  });

  it("reads conversation summaries and their turn previews", () => {
    expect(normalizeWorkState({ conversations: [{ status: "stale", recentTurns: [{ role: "response", textPreview: "hey" }, 3] }] }).conversations).toEqual([
      {
        conversationId: "legacy-conversation-0",
        status: "missing",
        objectivePreview: null,
        summaryPreview: null,
        summaryLen: 0,
        upTo: null,
        recentTurns: [
          { role: "response", source: { kind: "human" }, atMs: 0, textPreview: "hey", textLen: 3 },
          { role: "prompt", source: { kind: "human" }, atMs: 1, textPreview: "", textLen: 0 },
        ],
      },
    ]);
  });
});

describe("background task status", () => {
  it.each([
    ["completed", "completed"],
    ["SUCCESS", "completed"],
    ["Succeeded", "completed"],
    ["failed", "failed"],
    ["Failure", "failed"],
    ["cancelled", "cancelled"],
    ["canceled", "cancelled"],
    ["expired", "cancelled"],
    ["running", "running"],
    ["started", "running"],
    ["delivered", "delivered"],
    ["queued", "pending"],
    ["constructor", "pending"],
    [undefined, "pending"],
    [7, "pending"],
  ])("%j reads as %s", (incoming, expected) => {
    expect(taskStatus(incoming)).toBe(expected);
  });

  it("prefers status over state", () => {
    const [agent] = normalizeWorkState({ agents: [{ backgroundTasks: [{ status: "expired", state: "running" }] }] }).agents;
    expect(agent!.backgroundTasks[0]!.status).toBe("cancelled");
  });
});

describe("normalizeConversationPage", () => {
  it("keeps hasMore only when exactly true and nextAnchor only when text", () => {
    expect(normalizeConversationPage({ turns: [], hasMore: "true", nextAnchor: 12 })).toEqual({ turns: [], hasMore: false });
    expect(normalizeConversationPage({ turns: [], hasMore: true, nextAnchor: "t1" })).toEqual({ turns: [], hasMore: true, nextAnchor: "t1" });
  });

  it("reads every element, objects or not, into a turn", () => {
    expect(
      normalizeConversationPage({
        turns: [{ id: "x", atMs: 9, role: "toolActivity", source: { kind: "agent", agentId: "a" }, text: "hé" }, "junk"],
      }).turns,
    ).toEqual([
      { id: "x", atMs: 9, role: "toolActivity", source: { kind: "agent", agentId: "a" }, text: "hé", textLen: 2 },
      { id: "turn-1", atMs: 1, role: "prompt", source: { kind: "human" }, text: "", textLen: 0 },
    ]);
  });
});
