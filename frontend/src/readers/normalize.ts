// Tolerant readers for the two records views rely on being complete. They take
// any JSON value, keep what has the expected type, default the rest, and never throw.
import type {
  AgentBackgroundTaskState,
  AgentTicketState,
  AgentWorkState,
  BackgroundTaskStatus,
  BusyState,
  ConversationPage,
  ConversationTurn,
  ConversationWorkSummary,
  InboxItem,
  ProjectWorkState,
  TurnPreview,
  TurnRole,
  TurnSource,
} from "../gateways/records";

type Obj = Record<string, unknown>;

export const text = (x: unknown, d = ""): string => (typeof x === "string" ? x : d);
export const num = (x: unknown, d = 0): number => (typeof x === "number" && Number.isFinite(x) ? x : d);
export const optNum = (x: unknown): number | null => (typeof x === "number" && Number.isFinite(x) ? x : null);
export const optText = (x: unknown): string | null => (typeof x === "string" ? x : null);
export const list = (x: unknown): unknown[] => (Array.isArray(x) ? x : []);
export const obj = (x: unknown): Obj => (typeof x === "object" && x !== null && !Array.isArray(x) ? (x as Obj) : {});

export function source(x: unknown): TurnSource {
  const o = obj(x);
  return o.kind === "agent" ? { kind: "agent", agentId: text(o.agentId, "unknown") } : { kind: "human" };
}

function role(x: unknown): TurnRole {
  return x === "response" || x === "toolActivity" ? x : "prompt";
}

const STATUS: Record<string, BackgroundTaskStatus> = {
  completed: "completed",
  success: "completed",
  succeeded: "completed",
  failed: "failed",
  failure: "failed",
  cancelled: "cancelled",
  canceled: "cancelled",
  expired: "cancelled",
  running: "running",
  started: "running",
  delivered: "delivered",
};

export function taskStatus(x: unknown): BackgroundTaskStatus {
  const key = typeof x === "string" ? x.toLowerCase() : "";
  return Object.hasOwn(STATUS, key) ? STATUS[key]! : "pending";
}

function ticketState(x: unknown, j: number): AgentTicketState {
  const t = obj(x);
  const taskPreview = text(t.taskPreview);
  return {
    ticketId: text(t.ticketId, `legacy-ticket-${j}`),
    conversationId: text(t.conversationId),
    position: num(t.position, j),
    status: t.status === "inProgress" ? "inProgress" : "queued",
    source: source(t.source),
    requesterLabel: text(t.requesterLabel),
    taskPreview,
    taskLen: num(t.taskLen, taskPreview.length),
  };
}

function backgroundTask(x: unknown, k: number, owner: string): AgentBackgroundTaskState {
  const b = obj(x);
  return {
    taskId: text(b.taskId, `legacy-task-${k}`),
    ownerAgentId: text(b.ownerAgentId, owner),
    projectId: text(b.projectId),
    kind: text(b.kind, "background"),
    status: taskStatus(b.status === undefined ? b.state : b.status),
    exitCode: optNum(b.exitCode),
    summary: optText(b.summary),
    stdoutTail: optText(b.stdoutTail),
    stderrTail: optText(b.stderrTail),
    updatedAtMs: num(b.updatedAtMs),
  };
}

function inboxItem(x: unknown, m: number, defaultAgent: string): InboxItem {
  const n = obj(x);
  const item: InboxItem = {
    id: text(n.id, `legacy-inbox-${m}`),
    agentId: text(n.agentId === undefined ? n.agent_id : n.agentId, defaultAgent),
    source: text(n.source, "unknown"),
    kind: text(n.kind, "message"),
    body: text(n.body),
    createdAtMs: num(n.createdAtMs === undefined ? n.created_at_ms : n.createdAtMs, 0),
    priority: num(n.priority, 0),
  };
  const correlation = n.correlationId === undefined ? n.correlation_id : n.correlationId;
  if (typeof correlation === "string") item.correlationId = correlation;
  return item;
}

function busy(x: unknown): BusyState {
  const b = obj(x);
  return b.state === "busy" ? { state: "busy", ticket: text(b.ticket, "unknown"), sinceMs: num(b.sinceMs, 0) } : { state: "idle" };
}

function agentState(x: unknown, i: number): AgentWorkState {
  const a = obj(x);
  const agentId = text(a.agentId, `legacy-agent-${i}`);
  const inbox = list(a.inbox).map((n, m) => inboxItem(n, m, agentId));
  const tasks = a.backgroundTasks === undefined ? a.backgroundCompletions : a.backgroundTasks;
  const state: AgentWorkState = {
    agentId,
    name: text(a.name, "Unnamed agent"),
    profileId: text(a.profileId, "unknown"),
    busy: busy(a.busy),
    tickets: list(a.tickets).map(ticketState),
    inbox,
    inboxDepth: num(a.inboxDepth, inbox.length),
    backgroundTasks: list(tasks).map((b, k) => backgroundTask(b, k, agentId)),
  };
  if (typeof a.live === "object" && a.live !== null && !Array.isArray(a.live)) {
    const live = a.live as Obj;
    state.live = {
      nodeId: text(live.nodeId),
      sessionId: text(live.sessionId),
      kind: live.kind === "structured" ? "structured" : "pty",
    };
  }
  return state;
}

function turnPreview(x: unknown, r: number): TurnPreview {
  const t = obj(x);
  const textPreview = text(t.textPreview);
  return {
    role: role(t.role),
    source: source(t.source),
    atMs: num(t.atMs, r),
    textPreview,
    textLen: num(t.textLen, textPreview.length),
  };
}

const SUMMARY_STATUSES = new Set(["ready", "partial", "unavailable", "missing"]);

function conversationSummary(x: unknown, c: number): ConversationWorkSummary {
  const v = obj(x);
  return {
    conversationId: text(v.conversationId, `legacy-conversation-${c}`),
    status: SUMMARY_STATUSES.has(v.status as string) ? (v.status as ConversationWorkSummary["status"]) : "missing",
    objectivePreview: optText(v.objectivePreview),
    summaryPreview: optText(v.summaryPreview),
    summaryLen: num(v.summaryLen, 0),
    upTo: optText(v.upTo),
    recentTurns: list(v.recentTurns).map(turnPreview),
  };
}

export function normalizeWorkState(value: unknown): ProjectWorkState {
  const root = obj(value);
  const agents = list(root.agents).map(agentState);
  for (const [m, raw] of list(root.inboxItems).entries()) {
    const item = inboxItem(raw, m, "");
    const agent = agents.find((a) => a.agentId === item.agentId);
    if (!agent) continue;
    if (!agent.inbox.some((existing) => existing.id === item.id)) agent.inbox.push(item);
    agent.inboxDepth = Math.max(agent.inboxDepth, agent.inbox.length);
  }
  return { agents, conversations: list(root.conversations).map(conversationSummary) };
}

function turn(x: unknown, r: number): ConversationTurn {
  const t = obj(x);
  const body = text(t.text);
  return {
    id: text(t.id, `turn-${r}`),
    atMs: num(t.atMs, r),
    role: role(t.role),
    source: source(t.source),
    text: body,
    textLen: num(t.textLen, body.length),
  };
}

export function normalizeConversationPage(value: unknown): ConversationPage {
  const v = obj(value);
  const page: ConversationPage = { turns: list(v.turns).map(turn), hasMore: v.hasMore === true };
  if (typeof v.nextAnchor === "string") page.nextAnchor = v.nextAnchor;
  return page;
}
