// The "Travail" panel: each agent's live and busy state, inbox and
// background tasks, and one agent's terminal at a time.
import { useMemo, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { AgentBackgroundTaskState, AgentWorkState, BackgroundTaskStatus } from "../gateways/records";
import { useProjectWorkState } from "../workstate/useProjectWorkState";
import { Button } from "../widgets/Button";
import { Panel } from "../widgets/Panel";
import { cx } from "../widgets/cx";
import { useReconnectRefresh } from "./connection";
import { WebAgentCell } from "./WebAgentCell";

const CHIP = "inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium";
const MUTED = "bg-raised text-muted";
const WARNING = "bg-warning/15 text-warning";
const SUCCESS = "bg-success/15 text-success";
const DANGER = "bg-danger/15 text-danger";

export const TASK_STATUS: Record<BackgroundTaskStatus, { label: string; tone: string }> = {
  running: { label: "Running", tone: WARNING },
  pending: { label: "Pending", tone: WARNING },
  completed: { label: "Completed", tone: SUCCESS },
  delivered: { label: "Delivered", tone: SUCCESS },
  failed: { label: "Failed", tone: DANGER },
  cancelled: { label: "Cancelled", tone: DANGER },
};

/** Newest first, ties by task id. */
export const orderedTasks = (tasks: readonly AgentBackgroundTaskState[]) =>
  [...tasks].sort((a, b) => b.updatedAtMs - a.updatedAtMs || (a.taskId < b.taskId ? -1 : a.taskId > b.taskId ? 1 : 0));

function TaskRow({ task, onDone }: { task: AgentBackgroundTaskState; onDone: () => void }) {
  const { workState } = useGateways();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const status = TASK_STATUS[task.status];
  const act = async (send: (taskId: string) => Promise<void>) => {
    setRunning(true);
    setError(null);
    try {
      await send(task.taskId);
      onDone();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setRunning(false);
    }
  };
  return (
    <li className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-2">
        <span className={cx(CHIP, status.tone)}>{status.label}</span>
        <span className="font-mono text-xs">{task.kind}</span>
        <Button
          size="sm"
          variant="ghost"
          loading={running}
          disabled={running || !(task.status === "running" || task.status === "pending")}
          onClick={() => void act((id) => workState.cancelBackgroundTask(id))}
        >
          Cancel
        </Button>
        <Button
          size="sm"
          variant="ghost"
          loading={running}
          disabled={running || !(task.status === "failed" || task.status === "cancelled")}
          onClick={() => void act((id) => workState.retryBackgroundTask(id))}
        >
          Retry
        </Button>
      </div>
      {error && (
        <p role="alert" className="text-xs text-danger">
          {error}
        </p>
      )}
    </li>
  );
}

function AgentRow({
  agent,
  isOpen,
  expanded,
  onToggleOpen,
  onToggleTasks,
  onTaskDone,
}: {
  agent: AgentWorkState;
  isOpen: boolean;
  expanded: boolean;
  onToggleOpen: () => void;
  onToggleTasks: () => void;
  onTaskDone: () => void;
}) {
  const inbox = [...agent.inbox].sort((a, b) => a.createdAtMs - b.createdAtMs);
  const tasks = orderedTasks(agent.backgroundTasks);
  const busy = agent.busy.state === "busy";
  return (
    <li className="flex flex-col gap-2 rounded-md border border-border p-2">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{agent.name}</span>
        <span className={cx(CHIP, agent.live ? SUCCESS : MUTED)}>{agent.live ? "Live" : "Offline"}</span>
        <span className={cx(CHIP, busy ? WARNING : MUTED)}>{busy ? "Busy" : "Idle"}</span>
        <Button size="sm" variant="secondary" className="ml-auto" aria-pressed={isOpen} onClick={onToggleOpen}>
          {isOpen ? "Fermer" : "Ouvrir"}
        </Button>
      </div>
      {inbox.length > 0 && (
        <div>
          <h4 className="text-xs font-semibold text-muted">Inbox</h4>
          <ul aria-label={`${agent.name} inbox`} className="flex flex-col gap-1">
            {inbox.map((item) => (
              <li key={item.id} className="flex items-start gap-2 text-sm">
                <span className={cx(CHIP, MUTED)}>{item.kind}</span>
                <span className="break-words whitespace-pre-wrap">{item.body}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {tasks.length > 0 && (
        <div className="flex flex-col gap-1">
          <button
            type="button"
            aria-expanded={expanded}
            aria-label={`${expanded ? "Masquer" : "Afficher"} les background tasks de ${agent.name}`}
            className="flex items-center gap-1 text-left text-xs text-muted"
            onClick={onToggleTasks}
          >
            <span aria-hidden>{expanded ? "▾" : "▸"}</span>
            <span>Background tasks</span>
            <span>{tasks.length}</span>
          </button>
          {expanded && (
            <ul className="flex flex-col gap-1 pl-3">
              {tasks.map((task) => (
                <TaskRow key={task.taskId} task={task} onDone={onTaskDone} />
              ))}
            </ul>
          )}
        </div>
      )}
    </li>
  );
}

export function WebLiveStateView({ projectId, projectRoot }: { projectId: string; projectRoot: string | null }) {
  const { state, error, busy, refresh } = useProjectWorkState(projectId);
  const [openAgent, setOpenAgent] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [refit, setRefit] = useState(0);
  useReconnectRefresh(() => void refresh());

  const agents = state?.agents ?? [];
  // Agents that no longer have tasks forget their expanded state.
  const withTasks = useMemo(() => new Set(agents.filter((a) => a.backgroundTasks.length > 0).map((a) => a.agentId)), [agents]);
  const shownExpanded = useMemo(() => new Set([...expanded].filter((id) => withTasks.has(id))), [expanded, withTasks]);

  const toggleOpen = (agentId: string) => {
    setOpenAgent((current) => (current === agentId ? null : agentId));
    setRefit((n) => n + 1);
  };
  const toggleTasks = (agentId: string) =>
    setExpanded(() => {
      const next = new Set(shownExpanded);
      if (next.has(agentId)) next.delete(agentId);
      else next.add(agentId);
      return next;
    });
  const open = agents.find((a) => a.agentId === openAgent);

  return (
    <div className="flex flex-col gap-3">
      <Panel
        title={
          <div className="flex items-center gap-2">
            <h2 className="text-sm font-semibold">État live</h2>
            <span className={cx(CHIP, MUTED)}>read-only</span>
          </div>
        }
        actions={
          <Button variant="ghost" size="sm" loading={busy} onClick={() => void refresh()}>
            Rafraîchir
          </Button>
        }
      >
        {error && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        {!state ? (
          busy && <p className="text-sm text-muted">Chargement de l'état…</p>
        ) : agents.length === 0 ? (
          <p className="text-sm text-muted">Aucun agent actif.</p>
        ) : (
          <ul data-testid="web-workstate" className="flex flex-col gap-2">
            {agents.map((agent) => (
              <AgentRow
                key={agent.agentId}
                agent={agent}
                isOpen={agent.agentId === openAgent}
                expanded={shownExpanded.has(agent.agentId)}
                onToggleOpen={() => toggleOpen(agent.agentId)}
                onToggleTasks={() => toggleTasks(agent.agentId)}
                onTaskDone={() => void refresh()}
              />
            ))}
          </ul>
        )}
      </Panel>
      {open && projectRoot !== null && (
        <section className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <h3 className="text-sm font-semibold">Agent</h3>
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                setOpenAgent(null);
                setRefit((n) => n + 1);
              }}
            >
              Fermer
            </Button>
          </div>
          <WebAgentCell key={open.agentId} projectId={projectId} agentId={open.agentId} cwd={projectRoot} refitSignal={refit} />
        </section>
      )}
    </div>
  );
}
