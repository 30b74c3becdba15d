import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { useSubscription } from "../gateways/subscription";
import {
  addAnnouncement,
  clearTarget,
  emptyIndex,
  requesterAnnouncements,
  targetAnnouncements,
  type AnnouncementIndex,
} from "./announcements";

interface Activity {
  index: AnnouncementIndex;
  busy: ReadonlyMap<string, boolean>;
  seedBusy: (agentId: string, busy: boolean) => void;
  inProvider: boolean;
}

const outside: Activity = { index: emptyIndex(), busy: new Map(), seedBusy: () => {}, inProvider: false };
const ActivityContext = createContext<Activity>(outside);

export function AgentActivityProvider({ children }: { children: ReactNode }) {
  const system = useOptionalGateways()?.system;
  const [index, setIndex] = useState(emptyIndex);
  const [busy, setBusy] = useState<ReadonlyMap<string, boolean>>(() => new Map());

  useSubscription(
    () =>
      system?.onDomainEvent((event) => {
        if (event.type === "agentAnnouncement") {
          const { requester, target, ticketId, text, atMs } = event;
          setIndex((current) => addAnnouncement(current, { requester, target, ticketId, text, atMs }));
        } else if (event.type === "agentBusyChanged") {
          setBusy((current) => new Map(current).set(event.agentId, event.busy === true));
          if (event.busy !== true) setIndex((current) => clearTarget(current, event.agentId));
        }
      }),
    [system],
  );

  // A seed only fills a gap: an event already heard always wins.
  const seedBusy = useCallback((agentId: string, flag: boolean) => {
    setBusy((current) => (current.has(agentId) ? current : new Map(current).set(agentId, flag)));
  }, []);

  const value = useMemo(() => ({ index, busy, seedBusy, inProvider: true }), [index, busy, seedBusy]);
  return <ActivityContext.Provider value={value}>{children}</ActivityContext.Provider>;
}

export function useTargetAnnouncements(agentId: string) {
  const { index, busy } = useContext(ActivityContext);
  const announcements = useMemo(() => targetAnnouncements(index, agentId), [index, agentId]);
  return { announcements, active: busy.get(agentId) === true };
}

export function useRequesterAnnouncements(requester: string, ticketId?: string) {
  const { index } = useContext(ActivityContext);
  return useMemo(() => requesterAnnouncements(index, requester, ticketId), [index, requester, ticketId]);
}

export function useSeedBusy(projectId: string | null | undefined, agentId: string | null | undefined) {
  const { seedBusy, inProvider } = useContext(ActivityContext);
  const workState = useOptionalGateways()?.workState;
  const seeded = useRef(new Set<string>());
  useEffect(() => {
    if (!inProvider || !workState || !projectId || !agentId) return;
    const key = `${projectId}\u0000${agentId}`;
    if (seeded.current.has(key)) return;
    seeded.current.add(key);
    workState.getProjectWorkState(projectId).then(
      (state) => {
        const agent = state.agents.find((a) => a.agentId === agentId);
        if (agent) seedBusy(agentId, agent.busy.state === "busy");
      },
      () => {},
    );
  }, [inProvider, workState, projectId, agentId, seedBusy]);
}
