import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import type { RefreshOn } from "../projectstore/projectStore";
import { useModelServerStatuses, useProjectEvents, useProjectList, useProjectListData, useProjectStore } from "../projectstore/useProjectStore";
import { errorMessage } from "../gateways/errors";
import { useAction } from "../lib/useAction";
import type { OutputSink, TerminalHandle } from "../gateways/gateways";
import type { AgentDto, AgentProfile, DomainEventDto, LiveAgentDto, ModelServerStatus, TerminalSessionDto } from "../gateways/records";

export interface SessionLimit {
  limitedUntil?: number;
  resumeFireAt?: number;
  suspected: boolean;
}

export interface LaunchFailure {
  cause: string;
  code: string;
  message: string;
}

type Limits = Record<string, SessionLimit>;

const without = <T>(map: Record<string, T>, key: string): Record<string, T> => {
  if (!(key in map)) return map;
  const { [key]: _gone, ...rest } = map;
  return rest;
};

/** The session-limit records after one event; other events leave them as they are. */
export function applyLimitEvent(limits: Limits, event: DomainEventDto): Limits {
  const agentId = (event as { agentId?: string }).agentId;
  if (!agentId) return limits;
  const old = limits[agentId];
  const at = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : undefined);
  const record = (next: SessionLimit): Limits => {
    const clean: SessionLimit = { suspected: next.suspected };
    if (next.limitedUntil !== undefined) clean.limitedUntil = next.limitedUntil;
    if (next.resumeFireAt !== undefined) clean.resumeFireAt = next.resumeFireAt;
    return { ...limits, [agentId]: clean };
  };
  switch (event.type) {
    case "agentRateLimited":
      return record({ limitedUntil: at(event.resetsAtMs), resumeFireAt: old?.resumeFireAt, suspected: false });
    case "agentResumeScheduled":
      return record({ ...(old ?? { suspected: false }), resumeFireAt: at(event.fireAtMs) });
    case "agentResumeCancelled":
      return old ? record({ ...old, resumeFireAt: undefined }) : limits;
    case "agentResumed":
      return without(limits, agentId);
    case "agentRateLimitSuspected":
      return record({ ...(old ?? {}), limitedUntil: at(event.resetsAtMs), suspected: true });
    default:
      return limits;
  }
}

// The panel's lists follow every agent start, stop and profile change.
const AGENT_CHANGES: RefreshOn = new Set(["agentLaunched", "agentExited", "agentProfileChanged"]);
const PROFILE_CHANGES: RefreshOn = new Set(["agentProfileChanged"]);
const NO_AGENTS: AgentDto[] = [];
const NO_PROFILES: AgentProfile[] = [];
const NO_LIVE_AGENTS: LiveAgentDto[] = [];

export function useAgents(projectId: string) {
  const gateways = useGateways();
  const { agent: agentGateway, input } = gateways;
  const store = useProjectStore(projectId);
  const agentList = useProjectList(store, "agents", AGENT_CHANGES);
  const profileList = useProjectList(store, "profiles", AGENT_CHANGES);
  const liveList = useProjectList(store, "liveAgents", AGENT_CHANGES);
  const agents = agentList.data ?? NO_AGENTS;
  const profiles = profileList.data ?? NO_PROFILES;
  // A live list that cannot be read shows nothing running.
  const liveAgents = liveList.failure ? NO_LIVE_AGENTS : (liveList.data ?? NO_LIVE_AGENTS);
  const modelServerStatusByServer = useModelServerStatuses(store);
  const [selectedAgentId, setSelectedAgentId] = useState<string | null>(null);
  const [context, setContext] = useState("");
  const [delegationSourceByRequester, setSources] = useState<Record<string, string>>({});
  const [limitByAgent, setLimits] = useState<Limits>({});
  const [launchFailureByAgent, setFailures] = useState<Record<string, LaunchFailure>>({});
  // Agents whose session ended since the panel opened, with the exit code
  // (-1: none known); a new launch clears it.
  const [exitedByAgent, setExited] = useState<Record<string, number>>({});
  const [runningAgentId, setRunningAgentId] = useState<string | null>(null);
  const { busy: working, error, setError, attempt, run } = useAction();
  const busy = working || agentList.loading || profileList.loading;
  const liveRef = useRef(liveAgents);
  liveRef.current = liveAgents;
  const runningRef = useRef(runningAgentId);
  runningRef.current = runningAgentId;
  const selectedRef = useRef(selectedAgentId);
  selectedRef.current = selectedAgentId;

  // The store reloads the lists on the events that change them; a reload
  // clears the last message and a failed one shows its own.
  const reloading = agentList.loading || profileList.loading;
  useEffect(() => {
    if (reloading) setError(null);
  }, [reloading]);
  const failure = agentList.failure ?? profileList.failure;
  useEffect(() => {
    if (failure) setError(failure.message);
  }, [failure]);

  const refresh = useCallback(async () => {
    if (!store) return;
    await run(() => Promise.all([store.reload("agents"), store.reload("profiles")]));
  }, [store, run]);

  const refreshLiveAgents = useCallback(async () => {
    await store?.reload("liveAgents").catch(() => {});
  }, [store]);

  useProjectEvents(
    projectId,
    (event) => {
      if (event.type === "agentLaunched") {
        setFailures((f) => without(f, event.agentId));
        setExited((e) => without(e, event.agentId));
      }
      if (event.type === "agentExited") setExited((e) => ({ ...e, [event.agentId]: typeof event.code === "number" ? event.code : -1 }));
      if (event.type === "orchestratorRequestProcessed" && event.source) setSources((s) => ({ ...s, [event.requesterId]: event.source! }));
      setLimits((l) => applyLimitEvent(l, event));
      if (event.type === "agentLaunchFailed")
        setFailures((f) => ({ ...f, [event.agentId]: { cause: event.cause, code: event.code, message: event.message } }));
    },
    [],
  );

  const guarded = useCallback(
    async <T>(work: () => Promise<T>): Promise<T | undefined> => {
      const done = await attempt(work);
      return done.ok ? done.value : undefined;
    },
    [attempt],
  );

  const createAgent = (name: string, profileId: string, initialContent?: string | null) =>
    guarded(async () => {
      const created = await agentGateway.createAgent(projectId, { name, profileId, initialContent: initialContent ?? null });
      store?.update("agents", (list = []) => [...list, created]);
      return created;
    });

  const selectAgent = (agentId: string) =>
    guarded(async () => {
      const text = await agentGateway.readContext(projectId, agentId);
      setSelectedAgentId(agentId);
      setContext(text);
    });

  const saveContext = async (text: string) => {
    const agentId = selectedRef.current;
    if (!agentId) return;
    await guarded(async () => {
      await agentGateway.updateContext(projectId, agentId, text);
      setContext(text);
    });
  };

  const changeAgentProfile = (agentId: string, profileId: string, rows: number, cols: number) =>
    guarded(async (): Promise<TerminalSessionDto | undefined> => {
      const answer = await agentGateway.changeAgentProfile(projectId, agentId, profileId, rows, cols);
      store?.update("agents", (list = []) => list.map((a) => (a.id === agentId ? answer.agent : a)));
      await refreshLiveAgents();
      return answer.relaunchedSession;
    });

  const deleteAgent = (agentId: string) =>
    guarded(async () => {
      await agentGateway.deleteAgent(projectId, agentId);
      store?.update("agents", (list = []) => list.filter((a) => a.id !== agentId));
      if (selectedRef.current === agentId) {
        setSelectedAgentId(null);
        setContext("");
      }
      if (runningRef.current === agentId) setRunningAgentId(null);
    });

  const launchAgent = async (
    agentId: string,
    options: { rows: number; cols: number; conversationId?: string | null; nodeId?: string | null },
    sink: OutputSink,
  ): Promise<TerminalHandle> => {
    setError(null);
    try {
      const handle = await agentGateway.launchAgent(
        projectId,
        agentId,
        {
          rows: options.rows,
          cols: options.cols,
          conversationId: options.conversationId ?? undefined,
          nodeId: options.nodeId ?? undefined,
        },
        sink,
      );
      setRunningAgentId(agentId);
      void refreshLiveAgents();
      return handle;
    } catch (failure) {
      setError(errorMessage(failure));
      throw failure;
    }
  };

  // Stops through the live-agent command, which knows terminal and structured
  // sessions alike and runs the stop cascade.
  const stopAgent = async (agentId?: string) => {
    const target = agentId ?? runningRef.current;
    if (!target || runningRef.current === target) setRunningAgentId(null);
    if (!target) return;
    if (!liveRef.current.some((l) => l.agentId === target)) return;
    try {
      await agentGateway.stopLiveAgent(projectId, target);
      store?.update("liveAgents", (list = []) => list.filter((l) => l.agentId !== target));
    } catch (failure) {
      setError(errorMessage(failure));
      void refreshLiveAgents();
    }
  };

  const cancelResume = async (agentId: string): Promise<boolean> => {
    setLimits((l) => (l[agentId] ? applyLimitEvent(l, { type: "agentResumeCancelled", agentId }) : l));
    if (!input) return false;
    try {
      return await input.cancelResume(agentId);
    } catch (failure) {
      setError(errorMessage(failure));
      return false;
    }
  };

  const setResumeAt = async (agentId: string, resetsAtMs: number) => {
    try {
      await input.setResumeAt(agentId, resetsAtMs);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  return {
    agents,
    profiles,
    liveAgents,
    exitedByAgent,
    selectedAgentId,
    context,
    delegationSourceByRequester,
    limitByAgent,
    modelServerStatusByServer,
    launchFailureByAgent,
    runningAgentId,
    error,
    busy,
    refresh,
    refreshLiveAgents,
    createAgent,
    selectAgent,
    saveContext,
    changeAgentProfile,
    deleteAgent,
    launchAgent,
    stopAgent,
    cancelResume,
    setResumeAt,
  };
}

export type AgentsModel = ReturnType<typeof useAgents>;

export function useTemplateDrift(projectId: string) {
  const { template } = useGateways();
  const [driftByAgentId, setDrift] = useState<Record<string, { agentId: string; from: number; to: number }>>({});
  const { busy: driftBusy, error: driftError, run } = useAction();

  const refreshDrift = useCallback(async () => {
    await run(async () => {
      const list = await template.detectDrift(projectId);
      setDrift(Object.fromEntries(list.map((d) => [d.agentId, d])));
    });
  }, [template, projectId, run]);

  useEffect(() => {
    void refreshDrift();
  }, [refreshDrift]);

  const syncAgent = async (agentId: string, followUp?: () => Promise<unknown> | unknown) => {
    const synced = await run(async () => {
      await template.syncAgent(projectId, agentId);
      await followUp?.();
    });
    if (synced) await refreshDrift();
  };

  return { driftByAgentId, driftBusy, driftError, refreshDrift, syncAgent };
}

export function useModelServerStatus(projectId: string) {
  const store = useProjectStore(projectId);
  const profiles = useProjectListData(store, "profiles", PROFILE_CHANGES) ?? NO_PROFILES;
  const statuses = useModelServerStatuses(store);

  const statusForAgent = useCallback(
    (agent: Pick<AgentDto, "profileId"> | null | undefined) => statusFor(agent, profiles, statuses),
    [profiles, statuses],
  );
  return { statusForAgent };
}

export function statusFor(
  agent: Pick<AgentDto, "profileId"> | null | undefined,
  profiles: AgentProfile[],
  statuses: Record<string, ModelServerStatus>,
): ModelServerStatus | undefined {
  if (!agent) return undefined;
  const serverId = profiles.find((p) => p.id === agent.profileId)?.opencode?.localModelServerId;
  return serverId ? statuses[serverId] : undefined;
}
