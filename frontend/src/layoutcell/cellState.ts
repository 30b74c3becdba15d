// What a cell shows of its agent's work, derived from the project's work state.
import type { AgentWorkState, LiveAgentDto } from "../gateways/records";
import { leavesOf } from "../layout/layoutTree";
import type { LayoutNode } from "../gateways/records";

const FINISHED = new Set(["completed", "failed", "cancelled"]);

export function cellWork(entry: AgentWorkState | undefined, leafConversationId: string | null) {
  const tickets = entry?.tickets ?? [];
  const inProgress = tickets.find((t) => t.status === "inProgress") ?? null;
  const queued = tickets.filter((t) => t.status === "queued");
  const pending = entry ? Math.max(entry.inboxDepth ?? 0, entry.inbox?.length ?? 0, queued.length) : 0;
  const finished = (entry?.backgroundTasks ?? []).filter((t) => FINISHED.has(t.status));
  const working = entry?.busy?.state === "busy" || inProgress !== null;
  const requester = inProgress && inProgress.source.kind === "agent" ? inProgress : null;
  const conversation = inProgress?.conversationId || leafConversationId || null;
  return { inProgress, pending, finished, working, requester, conversation };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The chips of the status strip, in order, as text and title. */
export function stripChips(work: ReturnType<typeof cellWork>) {
  const chips: { key: string; text: string; title: string; tone: "warning" | "primary" | "success" }[] = [];
  if (work.working) {
    const label = work.requester?.requesterLabel;
    chips.push({
      key: "busy",
      text: label ? `Busy · ${label}` : "Busy",
      title: label || work.inProgress?.taskPreview || "",
      tone: "warning",
    });
  }
  if (work.pending > 0)
    chips.push(
      work.working
        ? { key: "queued", text: `Queued ${work.pending}`, title: plural(work.pending, "queued message"), tone: "primary" }
        : { key: "queued", text: `Queued · ${work.pending}`, title: plural(work.pending, "pending message"), tone: "primary" },
    );
  if (work.finished.length > 0)
    chips.push({
      key: "tasks",
      text: `Task done ${work.finished.length}`,
      title: plural(work.finished.length, "background task result"),
      tone: "success",
    });
  return chips;
}

export function shownElsewhere(root: LayoutNode | null | undefined, cellId: string, agentId: string): string | null {
  return leavesOf(root).find((l) => l.id !== cellId && l.agent === agentId)?.id ?? null;
}

export function inBackground(
  live: LiveAgentDto[],
  root: LayoutNode | null | undefined,
  cellId: string,
  agentId: string,
): LiveAgentDto | null {
  const entry = live.find((l) => l.agentId === agentId);
  if (!entry || entry.kind !== "pty" || entry.nodeId === cellId) return null;
  return shownElsewhere(root, cellId, agentId) ? null : entry;
}
