// State of the tickets panel, shared with the sprints manager: the stored
// query of the project, the list it selects, the sprints, and every change.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { TicketGateway } from "../gateways/gateways";
import type { AgentDto, SprintDto, TicketDto, TicketFields, TicketListDto, TicketPriority, TicketStatus, TicketSummaryDto } from "../gateways/records";
import { useProjectEvents } from "../projectstore/useProjectStore";
import { listArgs, listFiltersKey, listForm, readStoredTicketFilters, storeForm, toggleValue, type TicketFilters } from "./filters";
import { useLatestRequest } from "../lib/latest";

/** The backend's largest page. */
export const MAX_PAGE = 500;
/** What one "Load more" adds to the rows wanted. */
export const PAGE_STEP = 100;

/**
 * Reads the list the query selects: one page without a `limit`, else pages
 * following the cursor until `limit` rows are held or no cursor remains.
 */
export async function fetchTicketPages(ticket: TicketGateway, projectId: string, query: TicketFilters): Promise<TicketListDto> {
  if (query.limit === undefined) return ticket.list(projectId, listArgs(query));
  const items: TicketSummaryDto[] = [];
  let cursor: string | undefined;
  for (;;) {
    const page = await ticket.list(projectId, listArgs(query, { limit: Math.min(query.limit - items.length, MAX_PAGE), cursor }));
    items.push(...page.items);
    cursor = page.nextCursor ?? undefined;
    if (!cursor || items.length >= query.limit) return cursor ? { items, nextCursor: cursor } : { items };
  }
}

export interface SprintSectionData {
  key: string;
  heading: string;
  tickets: TicketSummaryDto[];
}

export const NO_SPRINT = "Sans sprint";

/** Sections in the order of the sprint list, empty sprints left out, then the tickets of no known sprint. */
export function groupBySprint(items: readonly TicketSummaryDto[], sprints: readonly SprintDto[]): SprintSectionData[] {
  const bySprint = new Map<string, TicketSummaryDto[]>();
  const none: TicketSummaryDto[] = [];
  const known = new Set(sprints.map((s) => s.id));
  for (const item of items) {
    if (item.sprintId && known.has(item.sprintId)) {
      const list = bySprint.get(item.sprintId) ?? [];
      list.push(item);
      bySprint.set(item.sprintId, list);
    } else none.push(item);
  }
  const sections: SprintSectionData[] = [];
  for (const s of sprints) {
    const tickets = bySprint.get(s.id);
    if (tickets) sections.push({ key: s.id, heading: s.name, tickets });
  }
  if (none.length > 0) sections.push({ key: "", heading: NO_SPRINT, tickets: none });
  return sections;
}

/** Every sprint id once, with `id` swapped with its neighbour; null when it has none that way. */
export function reorderedIds(sprints: readonly SprintDto[], id: string, direction: "up" | "down"): string[] | null {
  const ordered = [...sprints].sort((a, b) => a.order - b.order);
  const at = ordered.findIndex((s) => s.id === id);
  if (at < 0) return null;
  const to = direction === "up" ? at - 1 : at + 1;
  if (to < 0 || to >= ordered.length) return null;
  [ordered[at], ordered[to]] = [ordered[to]!, ordered[at]!];
  return ordered.map((s) => s.id);
}

export function useTicketsPanel(projectId: string) {
  const { ticket, uiPreferences } = useGateways();
  const readQuery = useCallback(
    (id: string) => readStoredTicketFilters(uiPreferences.read(listFiltersKey(id))),
    [uiPreferences],
  );
  // The query belongs to one project: on a switch the other project's stored
  // query is read during the render, before anything could be written.
  const [held, setHeld] = useState(() => ({ projectId, query: readQuery(projectId) }));
  let current = held;
  if (held.projectId !== projectId) {
    current = { projectId, query: readQuery(projectId) };
    setHeld(current);
  }
  const query = current.query;
  const heldRef = useRef(current);
  heldRef.current = current;

  const [list, setList] = useState<TicketListDto | null>(null);
  const [sprints, setSprints] = useState<SprintDto[]>([]);
  const [error, setError] = useState<string | null>(null);
  // The first load starts as the panel mounts: "Loading", never "No tickets", first.
  const [busy, setBusy] = useState(true);
  const listLatest = useLatestRequest();
  const sprintLatest = useLatestRequest();

  const setQuery = useCallback(
    (change: TicketFilters | ((q: TicketFilters) => TicketFilters)) => {
      const { projectId: owner, query: before } = heldRef.current;
      const next = typeof change === "function" ? change(before) : change;
      heldRef.current = { projectId: owner, query: next };
      storeForm(uiPreferences, listFiltersKey(owner), listForm(next));
      setHeld(heldRef.current);
    },
    [uiPreferences],
  );

  const refresh = useCallback(async () => {
    const { projectId: id, query: q } = heldRef.current;
    const isLatest = listLatest.next();
    setBusy(true);
    setError(null);
    try {
      const answer = await fetchTicketPages(ticket, id, q);
      if (isLatest()) setList(answer);
    } catch (failure) {
      if (isLatest()) setError(errorMessage(failure));
    } finally {
      if (isLatest()) setBusy(false);
    }
  }, [ticket, listLatest]);

  const loadSprints = useCallback(async () => {
    const id = heldRef.current.projectId;
    const isLatest = sprintLatest.next();
    try {
      const items = await ticket.listSprints(id);
      if (isLatest()) setSprints(items);
    } catch (failure) {
      if (isLatest()) setError(errorMessage(failure));
    }
  }, [ticket, sprintLatest]);

  // A project's first load reads the list and the sprints together and shows
  // both in one render: rows are grouped by sprint, so a list without its
  // sprints would be drawn twice.
  const loadProject = useCallback(async () => {
    const { projectId: id, query: q } = heldRef.current;
    const isLatestList = listLatest.next();
    const isLatestSprints = sprintLatest.next();
    setBusy(true);
    setError(null);
    const [answer, items] = await Promise.allSettled([fetchTicketPages(ticket, id, q), ticket.listSprints(id)]);
    if (isLatestSprints()) {
      if (items.status === "fulfilled") setSprints(items.value);
      else setError(errorMessage(items.reason));
    }
    if (isLatestList()) {
      if (answer.status === "fulfilled") setList(answer.value);
      else setError(errorMessage(answer.reason));
      setBusy(false);
    }
  }, [ticket, listLatest, sprintLatest]);

  // Layout effects, so the reads start as the panel is committed, not after
  // the browser has painted it empty. `loaded` names the project read whole
  // and the gateway it was read through: a new one reads it whole again.
  const loaded = useRef<{ projectId: string; by: unknown } | null>(null);
  const queryKey = JSON.stringify(query);
  useLayoutEffect(() => {
    if (loaded.current?.projectId === projectId && loaded.current.by === loadProject) {
      void refresh();
      return;
    }
    if (loaded.current !== null) {
      setList(null);
      setSprints([]);
    }
    loaded.current = { projectId, by: loadProject };
    void loadProject();
  }, [refresh, loadProject, projectId, queryKey]);
  // Unmounted (or Strict Mode's rehearsal): a remount loads the project whole.
  useLayoutEffect(
    () => () => {
      loaded.current = null;
    },
    [],
  );

  useProjectEvents(
    projectId,
    (event) => {
      if (event.type.startsWith("issue")) void refresh();
      if (event.type.startsWith("sprint") || event.type === "issueSprintChanged") void loadSprints();
    },
    [refresh, loadSprints],
  );

  const attempt = useCallback(async <T>(work: () => Promise<T>): Promise<T | null> => {
    setError(null);
    try {
      return await work();
    } catch (failure) {
      setError(errorMessage(failure));
      return null;
    }
  }, []);

  const assignSprint = useCallback(
    async (ref: string, sprintId: string | null) =>
      (await attempt(async () => {
        const id = heldRef.current.projectId;
        const { version } = await ticket.read(id, ref, false);
        await ticket.setTicketSprint(id, ref, sprintId, version);
        await Promise.all([refresh(), loadSprints()]);
        return true;
      })) ?? false,
    [attempt, ticket, refresh, loadSprints],
  );

  const sprintsRef = useRef(sprints);
  sprintsRef.current = sprints;

  // Stable, so the filter bar is not drawn again when only the list changes.
  const toggleStatus = useCallback((s: TicketStatus) => setQuery((q) => ({ ...q, statuses: toggleValue(q.statuses, s) })), [setQuery]);
  const togglePriority = useCallback((p: TicketPriority) => setQuery((q) => ({ ...q, priorities: toggleValue(q.priorities, p) })), [setQuery]);
  const clearFacets = useCallback(
    () =>
      setQuery((q) => {
        const { statuses: _s, priorities: _p, ...rest } = q;
        return rest;
      }),
    [setQuery],
  );

  return {
    list,
    sprints,
    error,
    busy,
    query,
    setQuery,
    toggleStatus,
    togglePriority,
    clearFacets,
    refresh,
    create: (fields: TicketFields & { title: string }): Promise<TicketDto | null> =>
      attempt(async () => {
        const created = await ticket.create(heldRef.current.projectId, fields);
        await refresh();
        return created;
      }),
    assignSprint,
    createSprint: (name: string): Promise<SprintDto | null> =>
      attempt(async () => {
        const created = await ticket.createSprint(heldRef.current.projectId, name);
        await loadSprints();
        return created;
      }),
    renameSprint: async (id: string, name: string): Promise<boolean> => {
      const sprint = sprintsRef.current.find((s) => s.id === id);
      if (!sprint) return false;
      return (
        (await attempt(async () => {
          await ticket.renameSprint(heldRef.current.projectId, id, name, sprint.version);
          await loadSprints();
          return true;
        })) ?? false
      );
    },
    moveSprint: async (id: string, direction: "up" | "down"): Promise<boolean> => {
      const orderedIds = reorderedIds(sprintsRef.current, id, direction);
      if (!orderedIds) return false;
      return (
        (await attempt(async () => {
          await ticket.reorderSprints(heldRef.current.projectId, orderedIds);
          await loadSprints();
          return true;
        })) ?? false
      );
    },
    deleteSprint: async (id: string): Promise<boolean> =>
      (await attempt(async () => {
        await ticket.deleteSprint(heldRef.current.projectId, id);
        await Promise.all([refresh(), loadSprints()]);
        return true;
      })) ?? false,
  };
}

export type TicketsPanelVm = ReturnType<typeof useTicketsPanel>;

/** The project's agents by name, for assignee filters and chips. */
export function useProjectAgentNames(projectId: string) {
  const { agent } = useGateways();
  const [state, setState] = useState<{ projectId: string; agents: AgentDto[]; loaded: boolean }>({
    projectId,
    agents: [],
    loaded: false,
  });
  const latest = useLatestRequest();

  useLayoutEffect(() => {
    const isLatest = latest.next();
    const settle = (agents: AgentDto[]) => {
      if (isLatest()) setState({ projectId, agents, loaded: true });
    };
    agent.listAgents(projectId).then(settle, () => settle([]));
  }, [agent, projectId, latest]);

  // Another project's answer is never shown under this one.
  const current = state.projectId === projectId ? state : null;
  const agents = useMemo(() => (current?.agents ?? []).map((a) => ({ id: a.id, name: a.name })), [current?.agents]);
  const nameOf = useMemo(() => {
    const names = new Map(agents.map((a) => [a.id, a.name]));
    return (id: string) => names.get(id) ?? `${id.slice(0, 8)}…`;
  }, [agents]);
  return { agents, loaded: current?.loaded ?? false, nameOf };
}
