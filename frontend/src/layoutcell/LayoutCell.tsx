import { useCallback, useEffect, useRef, useState } from "react";
import { downloadProgress, overlayLabel } from "../agentstatus/modelServerStatus";
import { useModelServerStatus } from "../agentstatus/useAgents";
import { useWritePortal } from "../delegation/useWritePortal";
import { useOptionalGateways } from "../gateways/DIProvider";
import type { RefreshOn } from "../projectstore/projectStore";
import { useProjectEvents, useProjectListData, useProjectStore } from "../projectstore/useProjectStore";
import { errorCode, errorMessage, gatewayError } from "../gateways/errors";
import { sessionEndedText } from "../gateways/sessionEnded";
import type { OutputSink, Reattached, TerminalHandle } from "../gateways/gateways";
import type { AgentDto, InspectConversationDto, LiveAgentDto } from "../gateways/records";
import { scrollToCell, type ParentDescriptor } from "../layout/layoutTree";
import type { LayoutModel } from "../layout/useLayoutModel";
import { ResumeConversationPrompt } from "../terminal/ResumeConversationPrompt";
import { SESSION_ENDED, TerminalView } from "../terminal/TerminalView";
import { TargetAnnouncementsOverlay } from "../workstate/TargetAnnouncementsOverlay";
import { useTargetAnnouncements } from "../workstate/AgentActivityProvider";
import type { useProjectWorkState } from "../workstate/useProjectWorkState";
import { cx } from "../widgets/cx";
import { cellWork, inBackground, shownElsewhere, stripChips } from "./cellState";

const LAYER = { banner: 3, veil: 4, controls: 5 } as const;
const ALREADY_ACTIVE = "Cet agent est déjà actif dans une autre cellule.";
const NO_SESSION = "Session active introuvable pour cet agent.";
// The selector's value while the cell shows an ended session: picking the
// agent again is then a change, and launches it anew.
const ENDED = "__ended__";
// An agent made after the cell mounted shows up in its selector once the
// manifest change is announced as a layout change.
const AGENTS_CHANGE: RefreshOn = new Set(["layoutChanged"]);
const LIVE_CHANGE: RefreshOn = new Set(["agentLaunched", "agentExited"]);
const NO_AGENTS: AgentDto[] = [];
const NO_LIVE_AGENTS: LiveAgentDto[] = [];
const TONES = { warning: "bg-warning/20 text-warning", primary: "bg-primary/20 text-primary", success: "bg-success/20 text-success" };

export interface LayoutCellProps {
  id: string;
  session: string | null;
  agent: string | null;
  conversationId: string | null;
  agentWasRunning: boolean;
  cwd: string;
  model: LayoutModel;
  parent: ParentDescriptor | null;
  projectId: string;
  work: ReturnType<typeof useProjectWorkState>;
  onOpenConversation?: (conversationId: string) => void;
  // The grid's notices of ended sessions by cell: a cell mounted anew (a
  // split moves it) shows its own again instead of launching the agent.
  endedCells?: Map<string, EndedSession>;
}

export interface EndedSession {
  session: string;
  // -1 when no exit code is known.
  code: number;
  // Why its confined program stopped at its start, as the core read it.
  reason?: string;
}

type Ended = { code: number; reason?: string };

interface Banner {
  message: string;
  goToNodeId?: string;
}

interface PendingResume {
  request: { cwd: string; rows: number; cols: number };
  sink: OutputSink;
  resolve: (opened: TerminalHandle | Reattached) => void;
  reject: (error: unknown) => void;
}

export function LayoutCell(props: LayoutCellProps) {
  const { id, session, agent, conversationId, agentWasRunning, cwd, model, parent, projectId, work, onOpenConversation, endedCells } = props;
  const gateways = useOptionalGateways();
  const agentGateway = gateways?.agent;
  const input = gateways?.input;
  const store = useProjectStore(projectId);
  const agents = useProjectListData(store, "agents", AGENTS_CHANGE) ?? NO_AGENTS;
  const live = useProjectListData(store, "liveAgents", LIVE_CHANGE) ?? NO_LIVE_AGENTS;
  const [banner, setBanner] = useState<Banner | null>(null);
  const [pending, setPending] = useState<PendingResume | null>(null);
  const [details, setDetails] = useState<InspectConversationDto | null>(null);
  const [remount, setRemount] = useState(0);
  // The cell's agent session has ended (its program exited or was stopped):
  // its exit code, -1 when none is known.
  const [ended, setEndedState] = useState<Ended | null>(() => {
    const kept = endedCells?.get(id);
    return kept && kept.session === session ? { code: kept.code, reason: kept.reason } : null;
  });
  const endedRef = useRef(ended);
  endedRef.current = ended;
  const { statusForAgent } = useModelServerStatus(projectId);
  const { portal, overlay: portalOverlay } = useWritePortal(projectId, agent);
  const announcing = useTargetAnnouncements(agent ?? "").active;

  const latest = useRef(props);
  latest.current = props;
  const setEnded = useCallback(
    (next: Ended | null) => {
      setEndedState(next);
      const current = latest.current.session;
      if (next && current) endedCells?.set(id, { session: current, ...next });
      else endedCells?.delete(id);
    },
    [endedCells, id],
  );
  const liveRef = useRef(live);
  liveRef.current = live;

  // The project's store lists the agents and live agents once for all cells.
  const relist = useCallback(async (): Promise<LiveAgentDto[]> => {
    if (!agentGateway || !store) return liveRef.current;
    try {
      return await store.reload("liveAgents");
    } catch {
      return liveRef.current;
    }
  }, [agentGateway, store]);

  const alreadyRunningBanner = useCallback(
    async (agentId: string) => {
      const list = await relist();
      const entry = list.find((l) => l.agentId === agentId);
      setBanner({ message: ALREADY_ACTIVE, goToNodeId: entry && entry.nodeId !== id ? entry.nodeId : undefined });
    },
    [relist, id],
  );

  const launchOrJoin = useCallback(
    async (request: { cwd: string; rows: number; cols: number }, sink: OutputSink, conversation: string | null) => {
      const { agent: agentId, model: layout } = latest.current;
      if (!agentGateway || !agentId) throw new Error("no agent in this cell");
      const background = inBackground(liveRef.current, layout.layout?.root, id, agentId);
      if (background?.sessionId) {
        const answer = await agentGateway.attachLiveAgent(projectId, agentId, id);
        const sessionId = answer.sessionId || background.sessionId;
        void layout.setSession(id, sessionId);
        // Shown before at another view's size: the terminal view replays its
        // scrollback at the sizes it was written at, then gives it its own.
        const reattached = await agentGateway.reattach(sessionId, sink);
        void relist();
        return reattached;
      }
      try {
        const handle = await agentGateway.launchAgent(
          projectId,
          agentId,
          { rows: request.rows, cols: request.cols, conversationId: conversation ?? undefined, nodeId: id },
          sink,
        );
        if (handle.assignedConversationId) void layout.setCellConversation(id, handle.assignedConversationId);
        return handle;
      } catch (failure) {
        if (errorCode(failure) === "AGENT_ALREADY_RUNNING") await alreadyRunningBanner(agentId);
        throw failure;
      }
    },
    [agentGateway, projectId, id, relist, alreadyRunningBanner],
  );

  const open = useCallback(
    (request: { cwd: string; rows: number; cols: number }, sink: OutputSink): Promise<TerminalHandle | Reattached> => {
      // An ended session is relaunched by the user's choice only.
      if (endedRef.current) return Promise.reject(gatewayError(SESSION_ENDED, "session ended"));
      const { conversationId: leafConversation, agent: agentId } = latest.current;
      if (!leafConversation) return launchOrJoin(request, sink, null);
      if (agentGateway && agentId)
        agentGateway.inspectConversation(projectId, agentId, leafConversation).then(
          (answer) => setDetails(answer ?? {}),
          () => setDetails({}),
        );
      return new Promise<TerminalHandle | Reattached>((resolve, reject) => setPending({ request, sink, resolve, reject }));
    },
    [launchOrJoin, agentGateway, projectId],
  );

  const settle = (resume: boolean) => {
    const waiting = pending;
    if (!waiting) return;
    setPending(null);
    setDetails(null);
    const conversation = resume ? latest.current.conversationId : null;
    if (!resume) void model.setCellConversation(id, null);
    launchOrJoin(waiting.request, waiting.sink, conversation).then(waiting.resolve, waiting.reject);
  };

  // Only the end of the session this cell shows counts, not an older one.
  useProjectEvents(
    projectId,
    (event) => {
      if (event.type !== "agentExited") return;
      const { agent: shown, session: current } = latest.current;
      if (!shown || event.agentId !== shown || !current) return;
      if (event.sessionId && event.sessionId !== current) return;
      setEnded({
        code: typeof event.code === "number" ? event.code : -1,
        ...(typeof event.reason === "string" && event.reason ? { reason: event.reason } : {}),
      });
    },
    [],
  );
  const shownAgent = useRef(agent);
  useEffect(() => {
    if (shownAgent.current === agent) return;
    shownAgent.current = agent;
    setEnded(null);
  }, [agent, setEnded]);

  // Only the agent's own live session is attached again: a session the leaf
  // still names from before (a shell stored while the agent was picked, an
  // ended program) makes way for a launch.
  const reattachAgent = useCallback(
    async (sessionId: string, sink: OutputSink) => {
      if (!agentGateway) throw gatewayError("ERROR", "no agent gateway");
      const list = await relist();
      const owner = list.find((l) => l.sessionId === sessionId);
      if (!owner || owner.agentId !== latest.current.agent) {
        if (!owner) gateways?.terminal?.closeTerminal(sessionId).catch(() => {});
        throw gatewayError("SESSION_NOT_FOUND", "not this agent's session");
      }
      return agentGateway.reattach(sessionId, sink);
    },
    [agentGateway, gateways, relist],
  );

  // A new session for the agent: the ended one is let go, and the view
  // mounted anew opens (or resumes) a conversation.
  const relaunch = async () => {
    setEnded(null);
    setBanner(null);
    try {
      await model.setSession(id, null);
    } finally {
      setRemount((n) => n + 1);
    }
  };

  // A cell whose agent runs in the background pulls it in by itself.
  useEffect(() => {
    if (!agent || !agentGateway || pending) return;
    const background = inBackground(live, model.layout?.root, id, agent);
    if (!background || background.sessionId === session) return;
    let current = true;
    (async () => {
      try {
        const answer = await agentGateway.attachLiveAgent(projectId, agent, id);
        if (!current) return;
        await model.attachLiveAgentToCell(id, agent, answer.sessionId || background.sessionId);
        if (current) setRemount((n) => n + 1);
      } catch {
        // the next live-list change tries again
      }
    })();
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [live, agent, session]);

  const choose = async (value: string) => {
    if (ended && value === agent) {
      await relaunch();
      return;
    }
    try {
      if (value === "") {
        setBanner(null);
        await model.setCellAgent(id, null);
        return;
      }
      const list = await relist();
      const elsewhere = shownElsewhere(model.layout?.root, id, value);
      if (elsewhere) {
        setBanner({ message: ALREADY_ACTIVE, goToNodeId: elsewhere });
        return;
      }
      const entry = list.find((l) => l.agentId === value);
      if (entry && entry.kind === "pty" && entry.nodeId !== id) {
        if (!agentGateway || !entry.sessionId) {
          setBanner({ message: NO_SESSION });
          return;
        }
        setBanner(null);
        const answer = await agentGateway.attachLiveAgent(projectId, value, id);
        await model.attachLiveAgentToCell(id, value, answer.sessionId || entry.sessionId);
        await relist();
        return;
      }
      setBanner(null);
      await model.setCellAgent(id, value);
    } catch (failure) {
      if (errorCode(failure) === "AGENT_ALREADY_RUNNING") await alreadyRunningBanner(value);
      else setBanner({ message: errorMessage(failure) });
    }
  };

  const interrupt = async () => {
    if (!input || !agent) return;
    try {
      await input.interrupt(projectId, agent);
      await work.refresh();
    } catch (failure) {
      setBanner({ message: errorMessage(failure) });
    }
  };

  const entry = agent ? work.state?.agents.find((a) => a.agentId === agent) : undefined;
  const derived = cellWork(entry, conversationId);
  const chips = stripChips(derived);
  const showStrip = Boolean(agent) && (derived.working || derived.pending > 0 || derived.finished.length > 0 || derived.conversation);
  const agentRecord = agents.find((a) => a.id === agent);
  const status = agent ? statusForAgent(agentRecord) : undefined;
  const serverLabel = overlayLabel(status);
  const progress = downloadProgress(status);
  const root = model.layout?.root;

  return (
    <div
      data-node-id={id}
      data-testid="layout-cell"
      className="relative flex h-full w-full flex-col overflow-hidden"
      style={{ minWidth: 0, minHeight: 0, border: "1px solid #2a2a2a" }}
    >
      {/* A row of its own, the status chips at its left: over the terminal they would cover its first lines. */}
      <div
        data-testid="cell-toolbar"
        style={{ zIndex: LAYER.controls }}
        className="flex shrink-0 items-center justify-end gap-1 py-[2px] pr-4"
      >
        {showStrip && (
          <div role="status" aria-live="polite" className="mr-auto flex min-w-0 items-center gap-1 overflow-hidden pl-1">
            {chips.map((chip) => (
              <span key={chip.key} title={chip.title} className={cx("max-w-[180px] truncate rounded px-1.5 text-[11px]", TONES[chip.tone])}>
                {chip.text}
              </span>
            ))}
            {derived.working && (
              <button
                type="button"
                aria-label={`cancel current turn ${id}`}
                title="Cancel current turn"
                disabled={!input}
                onClick={() => void interrupt()}
                className="rounded px-1.5 text-[11px] text-danger"
              >
                Cancel
              </button>
            )}
            {derived.conversation && onOpenConversation && (
              <button
                type="button"
                aria-label={`open cell conversation ${id}`}
                title="Open conversation history"
                onClick={() => onOpenConversation(derived.conversation!)}
                className="rounded px-1.5 text-[11px] text-primary"
              >
                History
              </button>
            )}
          </div>
        )}
        {/* WebKit fires no change for a pick at the index of the user's last
            pick, though the ended notice moved the selection since: a new
            element at each end lets picking the agent again always relaunch. */}
        <select
          key={ended ? "ended" : "shown"}
          aria-label={`agent selector ${id}`}
          value={ended ? ENDED : (agent ?? "")}
          onChange={(e) => void choose(e.target.value)}
          className="max-w-[100px] rounded border border-border bg-surface text-[11px]"
        >
          {ended && (
            <option value={ENDED} disabled hidden>
              {`${agentRecord?.name ?? agent} (${sessionEndedText(ended.code)})`}
            </option>
          )}
          <option value="">Plain</option>
          {agents.map((a) => {
            const elsewhere = a.id !== agent && shownElsewhere(root, id, a.id) !== null;
            const background = !elsewhere && a.id !== agent && inBackground(live, root, id, a.id) !== null;
            return (
              <option key={a.id} value={a.id} disabled={elsewhere}>
                {elsewhere ? `${a.name} (visible ailleurs)` : background ? `${a.name} (arrière-plan)` : a.name}
              </option>
            );
          })}
        </select>
        <CellButton title="Split into columns" label={`split ${id} columns`} onClick={() => void model.split(id, "row")}>
          ⬌
        </CellButton>
        <CellButton title="Split into rows" label={`split ${id} rows`} onClick={() => void model.split(id, "column")}>
          ⬍
        </CellButton>
        {parent?.siblings === 2 && (
          <CellButton
            title="Close this terminal"
            label={`close ${id}`}
            onClick={() => void model.merge(parent.container, parent.index === 0 ? 1 : 0)}
          >
            ✕
          </CellButton>
        )}
      </div>

      <div data-testid="cell-terminal-area" className="relative min-h-0 flex-1">
        <TerminalView
          key={`${id}-${agent ?? "plain"}-${remount}`}
          cwd={cwd}
          open={agent && agentGateway ? open : undefined}
          reattach={agent && agentGateway ? reattachAgent : undefined}
          sessionId={session}
          onSessionId={(sid) => {
            if (sid !== latest.current.session) void model.setSession(id, sid);
          }}
          agentMode={Boolean(agent)}
          portal={agent ? portal : undefined}
          refitSignal={model.layoutVersion}
        />
      </div>

      {serverLabel && (
        <div
          role="status"
          aria-label="model server launch"
          style={{ zIndex: LAYER.veil, background: "rgba(0,0,0,0.55)", pointerEvents: "none" }}
          className="absolute inset-0 flex flex-col items-center justify-center gap-2 p-3 text-sm text-white"
        >
          <span>{serverLabel}</span>
          {progress && (
            <>
              <div
                role="progressbar"
                aria-label="progression du téléchargement"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={progress.percent === null ? undefined : Math.round(progress.percent)}
                style={{ width: 220, maxWidth: "100%", height: 6 }}
                className="overflow-hidden rounded bg-white/20"
              >
                {progress.percent === null ? (
                  <div style={{ width: "40%", height: "100%", animation: "model-server-indeterminate 1.1s ease-in-out infinite" }} className="bg-primary" />
                ) : (
                  <div style={{ width: `${progress.percent}%`, height: "100%", transition: "width 120ms linear" }} className="bg-primary" />
                )}
              </div>
              <span className="text-xs">
                {[progress.percent !== null ? `${Math.round(progress.percent)} %` : null, progress.byteLabel].filter(Boolean).join(" · ")}
              </span>
              {progress.source && (
                <span title={progress.source} className="max-w-full truncate text-xs">
                  {progress.source}
                </span>
              )}
            </>
          )}
        </div>
      )}

      {!serverLabel && agent && portalOverlay && !announcing && (
        <div
          role="status"
          aria-live="polite"
          style={{ zIndex: LAYER.veil, background: "rgba(0,0,0,0.45)", pointerEvents: "none" }}
          className="absolute inset-0 flex items-center justify-center text-sm text-white"
        >
          Un agent est en train de parler…
        </div>
      )}
      {!serverLabel && agent && <TargetAnnouncementsOverlay projectId={projectId} agentId={agent} />}

      {ended && (
        <div
          role="status"
          aria-label={`session ended ${id}`}
          style={{ zIndex: LAYER.banner }}
          className="absolute right-1 bottom-1 left-1 flex items-center gap-2 rounded bg-surface/95 px-2 py-1 text-xs"
        >
          <span className="flex-1">
            {`${agentRecord?.name ?? agent} : ${sessionEndedText(ended.code)}`}
            {ended.reason && <span className="block">{`${agentRecord?.name ?? agent} ${ended.reason}`}</span>}
          </span>
          <button type="button" aria-label={`relaunch ${id}`} className="text-primary" onClick={() => void relaunch()}>
            Relancer
          </button>
        </div>
      )}

      {banner && !ended && (
        <div style={{ zIndex: LAYER.banner }} className="absolute right-1 bottom-1 left-1 flex items-center gap-2 rounded bg-surface/95 px-2 py-1 text-xs">
          <span className="flex-1">{banner.message}</span>
          {banner.goToNodeId && (
            <button
              type="button"
              aria-label="aller à la cellule"
              className="text-primary"
              onClick={() => {
                scrollToCell(banner.goToNodeId!);
                setBanner(null);
              }}
            >
              Aller à la cellule
            </button>
          )}
        </div>
      )}

      {pending && (
        <ResumeConversationPrompt
          agentWasRunning={agentWasRunning}
          details={details}
          onResume={() => settle(true)}
          onNewConversation={() => settle(false)}
        />
      )}
    </div>
  );
}

function CellButton({ title, label, onClick, children }: { title: string; label: string; onClick: () => void; children: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={label}
      onClick={onClick}
      className="h-5 w-5 rounded bg-surface/80 text-[11px] text-muted hover:text-content"
    >
      {children}
    </button>
  );
}
