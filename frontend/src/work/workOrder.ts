// Orderings and derived values of one agent's row in the work view.
import type { AgentBackgroundTaskState, AgentWorkState, InboxItem, LayoutNode } from "../gateways/records";
import { leavesOf } from "../layout/layoutTree";

export const shortId = (id: string) => id.slice(0, 8);

export const ticketsInOrder = (agent: AgentWorkState) => [...(agent.tickets ?? [])].sort((a, b) => a.position - b.position);
export const inboxInOrder = (agent: AgentWorkState): InboxItem[] => [...(agent.inbox ?? [])].sort((a, b) => a.createdAtMs - b.createdAtMs);
export const tasksInOrder = (agent: AgentWorkState): AgentBackgroundTaskState[] =>
  [...(agent.backgroundTasks ?? [])].sort(
    (a, b) => b.updatedAtMs - a.updatedAtMs || (a.taskId < b.taskId ? -1 : a.taskId > b.taskId ? 1 : 0),
  );

export function rowFacts(agent: AgentWorkState, root: LayoutNode | null | undefined) {
  const leaves = leavesOf(root);
  const live = agent.live ?? null;
  const busy = agent.busy?.state === "busy";
  const tickets = agent.tickets ?? [];
  return {
    live,
    busy,
    queueDepth: Math.max(agent.inboxDepth ?? 0, agent.inbox?.length ?? 0, tickets.length),
    visible: live !== null && leaves.some((l) => l.id === live.nodeId),
    emptyCell: leaves.find((l) => l.session === null && l.agent === null)?.id ?? null,
    working: busy || tickets.some((t) => t.status === "inProgress"),
  };
}

export function requesterText(ticket: AgentWorkState["tickets"][number]): string {
  if (ticket.source.kind === "human") return "Human";
  const id = shortId(ticket.source.agentId);
  return ticket.requesterLabel.trim() ? `${ticket.requesterLabel} (${id})` : `Agent ${id}`;
}
