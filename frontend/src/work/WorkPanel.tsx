import { Component, useState, type ReactNode } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { AgentBackgroundTaskState, AgentWorkState, ConversationWorkSummary } from "../gateways/records";
import { findLeaf, scrollToCell } from "../layout/layoutTree";
import { useLayoutModel, type LayoutModel } from "../layout/useLayoutModel";
import { Button } from "../widgets/Button";
import { cx } from "../widgets/cx";
import { Panel } from "../widgets/Panel";
import { Spinner } from "../widgets/Spinner";
import { useProjectWorkState } from "../workstate/useProjectWorkState";
import { inboxInOrder, requesterText, rowFacts, shortId, tasksInOrder, ticketsInOrder } from "./workOrder";

const CHIP = "inline-flex items-center rounded px-1.5 text-[11px]";
const TONE = { success: "bg-success/15 text-success", warning: "bg-warning/15 text-warning", danger: "bg-danger/15 text-danger", muted: "bg-raised text-muted" };

type Work = ReturnType<typeof useProjectWorkState>;

export function WorkPanel({ projectId, onOpenConversation }: { projectId: string; onOpenConversation?: (id: string) => void }) {
  const work = useProjectWorkState(projectId);
  const layout = useLayoutModel(projectId);
  const { state, error, busy, refresh } = work;
  return (
    <Panel
      title="Work"
      actions={
        <Button size="sm" loading={busy} onClick={() => void refresh()}>
          Refresh
        </Button>
      }
    >
      {error && (
        <div role="alert" className="mb-2 rounded border border-danger/40 bg-danger/10 p-2 text-xs text-danger">
          {error}
        </div>
      )}
      {!state ? (
        busy && (
          <p className="flex items-center gap-2 text-sm text-muted">
            <Spinner size={14} /> Loading work state…
          </p>
        )
      ) : state.agents.length === 0 ? (
        <p className="text-sm text-muted">No agent work state.</p>
      ) : (
        <div className="flex flex-col divide-y divide-border">
          {state.agents.map((agent) => (
            <AgentRow
              key={agent.agentId}
              projectId={projectId}
              agent={agent}
              conversations={state.conversations}
              layout={layout}
              work={work}
              onOpenConversation={onOpenConversation}
            />
          ))}
        </div>
      )}
    </Panel>
  );
}

function AgentRow({
  projectId,
  agent,
  conversations,
  layout,
  work,
  onOpenConversation,
}: {
  projectId: string;
  agent: AgentWorkState;
  conversations: ConversationWorkSummary[];
  layout: LayoutModel;
  work: Work;
  onOpenConversation?: (id: string) => void;
}) {
  const gateway = useOptionalGateways()?.agent;
  const [acting, setActing] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const facts = rowFacts(agent, layout.layout?.root);
  const name = agent.name || "Unnamed agent";
  const canAttach = Boolean(gateway?.attachLiveAgent);
  const canStop = Boolean(gateway?.stopLiveAgent);

  const act = async (work_: () => Promise<void>) => {
    setActing(true);
    setFailure(null);
    try {
      await work_();
    } catch (e) {
      setFailure(errorMessage(e));
    } finally {
      setActing(false);
    }
  };

  const attach = () =>
    act(async () => {
      const cell = facts.emptyCell!;
      const answer = await gateway!.attachLiveAgent(projectId, agent.agentId, cell);
      const stored = await layout.attachLiveAgentToCell(cell, agent.agentId, answer.sessionId);
      await work.refresh();
      if (!stored) throw layout.lastFailure();
      scrollToCell(cell);
    });

  const stop = () => {
    const question = `Stop ${name}?${facts.working ? " The current turn will be interrupted." : ""}`;
    if (!window.confirm(question)) return;
    void act(async () => {
      const answer = await gateway!.stopLiveAgent(projectId, agent.agentId);
      const cell = facts.live ? findLeaf(layout.layout?.root, facts.live.nodeId) : null;
      const cleared = cell && (cell.session === null || cell.session === answer.sessionId) ? await layout.setSession(cell.id, null) : true;
      await work.refresh();
      if (!cleared) throw layout.lastFailure();
    });
  };

  return (
    <div className="flex flex-col gap-2 py-2">
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm font-semibold">{name}</span>
        <code className="text-xs text-muted">{agent.profileId || "unknown"}</code>
        <span className={cx(CHIP, facts.live ? TONE.success : TONE.muted)}>{facts.live ? "Live" : "Offline"}</span>
        <span className={cx(CHIP, facts.busy ? TONE.warning : TONE.muted)}>{facts.busy ? "Busy" : "Idle"}</span>
        {facts.queueDepth > 0 && (
          <span aria-label={`${name} queue depth ${facts.queueDepth}`} className={cx(CHIP, TONE.muted)}>{`Queue ${facts.queueDepth}`}</span>
        )}
        {facts.busy && agent.busy.state === "busy" && (
          <span title={agent.busy.ticket} aria-label={`busy ticket ${shortId(agent.busy.ticket)}`} className={cx(CHIP, TONE.muted)}>
            {shortId(agent.busy.ticket)}
          </span>
        )}
        <span className="flex-1" />
        {facts.live && facts.visible && (
          <Button size="sm" onClick={() => scrollToCell(facts.live!.nodeId)}>
            Open
          </Button>
        )}
        {facts.live && !facts.visible && (
          <Button
            size="sm"
            loading={acting}
            disabled={!facts.emptyCell || !canAttach}
            title={facts.emptyCell ? undefined : "No empty visible cell available"}
            onClick={() => void attach()}
          >
            Attach
          </Button>
        )}
        {facts.live && (
          <Button size="sm" variant="danger" loading={acting} disabled={!canStop} onClick={stop}>
            Stop
          </Button>
        )}
      </div>
      {facts.live && !facts.visible && !facts.emptyCell && <p className="text-xs text-muted">No empty visible cell.</p>}
      {failure && (
        <p role="alert" className="text-xs text-danger">
          {failure}
        </p>
      )}
      {(agent.tickets ?? []).length > 0 && (
        <ul aria-label={`${name} tickets`} className="flex flex-col gap-1">
          {ticketsInOrder(agent).map((t) => {
            const more = t.taskLen - t.taskPreview.length;
            const summary = conversations.find((c) => c.conversationId === t.conversationId);
            return (
              <li key={t.ticketId} className="text-xs">
                <div className="flex flex-wrap items-center gap-1">
                  <span className={cx(CHIP, t.status === "inProgress" ? TONE.warning : TONE.muted)}>
                    {`#${t.position + 1} ${t.status === "inProgress" ? "In progress" : "Queued"}`}
                  </span>
                  <span>{requesterText(t)}</span>
                  <span>·</span>
                  <span>{t.taskPreview}</span>
                  {more > 0 && <span aria-label={`${more} more characters`} className="text-muted">{`+${more}`}</span>}
                  <span title={t.ticketId} aria-label={`ticket ${shortId(t.ticketId)}`} className="ml-auto text-faint">
                    {shortId(t.ticketId)}
                  </span>
                </div>
                {summary && <ConversationSummaryLine conversation={summary} onOpenConversation={onOpenConversation} />}
              </li>
            );
          })}
        </ul>
      )}
      {(agent.inbox ?? []).length > 0 && (
        <div>
          <h4 className="text-xs font-semibold">Inbox</h4>
          <ul aria-label={`${name} inbox`} className="flex flex-col gap-1 text-xs">
            {inboxInOrder(agent).map((item) => (
              <li key={item.id} className="flex items-center gap-1">
                <span className={cx(CHIP, TONE.muted)}>{item.kind}</span>
                <span className="flex-1">{item.body}</span>
                <span className="text-faint">{shortId(item.id)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {(agent.backgroundTasks ?? []).length > 0 && (
        <div>
          <h4 className="text-xs font-semibold">Background tasks</h4>
          <ul aria-label={`${name} background tasks`} className="flex flex-col gap-1">
            {tasksInOrder(agent).map((task) => (
              <BackgroundTaskRow key={task.taskId} task={task} work={work} />
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

const STATUS: Record<string, [string, string]> = {
  running: ["Running", TONE.warning],
  pending: ["Pending", TONE.warning],
  completed: ["Completed", TONE.success],
  delivered: ["Delivered", TONE.success],
  failed: ["Failed", TONE.danger],
  cancelled: ["Cancelled", TONE.danger],
};

export function BackgroundTaskRow({ task, work }: { task: AgentBackgroundTaskState; work: Pick<Work, "refresh"> }) {
  const gateway = useOptionalGateways()?.workState;
  const [acting, setActing] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [output, setOutput] = useState(false);
  const [label, tone] = STATUS[task.status] ?? [task.status, TONE.muted];
  const run = async (action: (taskId: string) => Promise<void>) => {
    setActing(true);
    setFailure(null);
    try {
      await action(task.taskId);
      await work.refresh();
    } catch (e) {
      setFailure(errorMessage(e));
    } finally {
      setActing(false);
    }
  };
  const hasOutput = Boolean(task.stdoutTail || task.stderrTail);
  return (
    <li className="text-xs">
      <div className="flex flex-wrap items-center gap-1">
        <span className={cx(CHIP, tone)}>{label}</span>
        <span>
          {task.kind}
          {task.exitCode !== null && ` · exit ${task.exitCode}`}
        </span>
        <Button size="sm" variant="ghost" disabled={acting || !gateway || !["running", "pending"].includes(task.status)} onClick={() => void run((id) => gateway!.cancelBackgroundTask(id))}>
          Cancel
        </Button>
        <Button size="sm" variant="ghost" disabled={!hasOutput} onClick={() => setOutput((o) => !o)}>
          Output
        </Button>
        <Button size="sm" variant="ghost" disabled={acting || !gateway || !["failed", "cancelled"].includes(task.status)} onClick={() => void run((id) => gateway!.retryBackgroundTask(id))}>
          Retry
        </Button>
        <span className="ml-auto text-faint">{shortId(task.taskId)}</span>
      </div>
      {output && (
        <pre className="max-h-[10rem] overflow-auto rounded bg-raised p-1 whitespace-pre-wrap">
          {task.stdoutTail && `stdout\n${task.stdoutTail}`}
          {task.stdoutTail && task.stderrTail && "\n\n"}
          {task.stderrTail && `stderr\n${task.stderrTail}`}
        </pre>
      )}
      {["completed", "failed", "cancelled"].includes(task.status) && task.summary && (
        <p title={task.summary} className="truncate text-muted">
          {task.summary}
        </p>
      )}
      {failure && (
        <p role="alert" className="text-danger">
          {failure}
        </p>
      )}
    </li>
  );
}

const SUMMARY_STATUS: Record<string, [string, string]> = {
  ready: ["Summary", TONE.success],
  missing: ["No summary", TONE.muted],
  partial: ["Partial", TONE.muted],
  unavailable: ["Unavailable", TONE.muted],
};

export function summaryPreview(c: ConversationWorkSummary): string | null {
  if (c.objectivePreview) return `Goal: ${c.objectivePreview}`;
  if (c.summaryPreview) return c.summaryPreview;
  const last = c.recentTurns.at(-1);
  return last ? `Last: ${last.textPreview}` : null;
}

export function ConversationSummaryLine({
  conversation,
  onOpenConversation,
}: {
  conversation: ConversationWorkSummary;
  onOpenConversation?: (id: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const text = summaryPreview(conversation);
  if (text === null) return null;
  const [label, tone] = SUMMARY_STATUS[conversation.status] ?? SUMMARY_STATUS.unavailable!;
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error("Clipboard unavailable");
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1000);
    } catch {
      // nothing to show: the preview is still on screen
    }
  };
  const id = conversation.conversationId;
  return (
    <div className="mt-0.5 ml-4">
      <div className="flex items-center gap-1">
        <span className={cx(CHIP, tone)}>{label}</span>
        {onOpenConversation ? (
          <button type="button" aria-label={`open conversation ${id}`} className="truncate text-primary" onClick={() => onOpenConversation(id)}>
            {text}
          </button>
        ) : (
          <span className="truncate">{text}</span>
        )}
        <button type="button" className="text-muted" onClick={() => setOpen((o) => !o)}>
          {open ? "Hide" : "View"}
        </button>
        <button type="button" className="text-muted" onClick={() => void copy()}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      {open && (
        <div aria-label={`conversation ${id} details`} className="mt-1 rounded bg-raised p-1">
          {conversation.objectivePreview && <p>Goal: {conversation.objectivePreview}</p>}
          {conversation.summaryPreview && <p>Summary: {conversation.summaryPreview}</p>}
          {conversation.recentTurns.map((t, i) => (
            <p key={i}>{`${t.role}: ${t.textPreview}`}</p>
          ))}
        </div>
      )}
    </div>
  );
}

export class WorkPanelBoundary extends Component<
  { projectId: string; onOpenConversation?: (id: string) => void },
  { failure: unknown; generation: number }
> {
  state = { failure: null as unknown, generation: 0 };
  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? new Error("unknown failure") };
  }
  render(): ReactNode {
    if (this.state.failure)
      return (
        <Panel title="Work">
          <div role="alert" className="text-sm text-danger">
            <p>Work panel failed to render.</p>
            <p>{errorMessage(this.state.failure)}</p>
          </div>
          <Button size="sm" className="mt-2" onClick={() => this.setState((s) => ({ failure: null, generation: s.generation + 1 }))}>
            Retry
          </Button>
        </Panel>
      );
    return <WorkPanel key={this.state.generation} projectId={this.props.projectId} onOpenConversation={this.props.onOpenConversation} />;
  }
}
