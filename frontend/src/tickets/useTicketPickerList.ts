// The ticket list behind the pickers and the sprints manager: debounced text,
// facets and sort, optionally stored per project, cursor pages on demand.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { TicketPriority, TicketQuery, TicketStatus, TicketSummaryDto } from "../gateways/records";
import { useProjectEvents } from "../projectstore/useProjectStore";
import { pickerForm, readStoredTicketFilters, storeForm, toggleValue, type TicketFilters } from "./filters";
import { useLatestRequest } from "../lib/latest";
import type { TicketSort } from "./vocabulary";

export interface ResolvedTicket {
  ref: string;
  id: string;
  number: number;
  title: string;
  status: TicketStatus;
  priority: TicketPriority;
}

export interface PickerListOptions {
  initialQuery?: TicketFilters;
  excludeRefs?: readonly string[];
  debounceMs?: number;
  refreshOnEvents?: boolean;
  persistenceKey?: string;
}

export const isTicketEvent = (type: string) => type.startsWith("issue") || type.startsWith("sprint");

export function useTicketPickerList(projectId: string, options: PickerListOptions = {}) {
  const { ticket, uiPreferences } = useGateways();
  const { initialQuery, excludeRefs, debounceMs = 200, refreshOnEvents = false, persistenceKey } = options;

  const [initial] = useState<TicketFilters>(() => {
    const stored = persistenceKey ? readStoredTicketFilters(uiPreferences.read(persistenceKey)) : {};
    const pick = <K extends keyof TicketFilters>(k: K) => (initialQuery && initialQuery[k] !== undefined ? initialQuery[k] : stored[k]);
    return {
      text: pick("text"),
      statuses: pick("statuses"),
      priorities: pick("priorities"),
      assignedAgentId: pick("assignedAgentId"),
      sort: pick("sort"),
      limit: initialQuery?.limit,
    };
  });
  const [text, setText] = useState(initial.text ?? "");
  const [debounced, setDebounced] = useState(initial.text ?? "");
  const [statuses, setStatuses] = useState<TicketStatus[] | undefined>(initial.statuses);
  const [priorities, setPriorities] = useState<TicketPriority[] | undefined>(initial.priorities);
  const [sort, setSort] = useState<TicketSort | undefined>(initial.sort);
  const [refreshCount, setRefreshCount] = useState(0);
  const [items, setItems] = useState<TicketSummaryDto[]>([]);
  const [nextCursor, setNextCursor] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useLatestRequest();

  useEffect(() => {
    if (debounced === text) return;
    const timer = setTimeout(() => setDebounced(text), debounceMs);
    return () => clearTimeout(timer);
  }, [text, debounced, debounceMs]);

  const query = useMemo(() => {
    const q: TicketQuery = {};
    if (statuses?.length) q.statuses = statuses;
    if (priorities?.length) q.priorities = priorities;
    if (initial.assignedAgentId) q.assignedAgentId = initial.assignedAgentId;
    const trimmed = debounced.trim();
    if (trimmed) q.text = trimmed;
    if (sort) q.sort = sort;
    if (initial.limit !== undefined) q.limit = initial.limit;
    return q;
  }, [statuses, priorities, debounced, sort, initial]);

  const firstWrite = useRef(true);
  useEffect(() => {
    if (!persistenceKey) return;
    // Reading is not a change: the stored value stays as it was until the user acts.
    if (firstWrite.current) {
      firstWrite.current = false;
      return;
    }
    storeForm(uiPreferences, persistenceKey, pickerForm({ text: debounced.trim(), statuses, priorities, sort }));
  }, [persistenceKey, uiPreferences, debounced, statuses, priorities, sort]);

  const queryKey = JSON.stringify(query);
  useEffect(() => {
    const isLatest = latest.next();
    setBusy(true);
    setError(null);
    ticket.list(projectId, query).then(
      (answer) => {
        if (!isLatest()) return;
        setItems(answer.items);
        setNextCursor(answer.nextCursor ?? undefined);
        setBusy(false);
      },
      (failure: unknown) => {
        if (!isLatest()) return;
        setError(errorMessage(failure));
        setItems([]);
        setNextCursor(undefined);
        setBusy(false);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ticket, projectId, queryKey, refreshCount, latest]);

  const loadMore = useCallback(() => {
    if (busy || !nextCursor) return;
    const isLatest = latest.next();
    setBusy(true);
    setError(null);
    ticket.list(projectId, { ...query, cursor: nextCursor }).then(
      (answer) => {
        if (!isLatest()) return;
        setItems((rows) => [...rows, ...answer.items]);
        setNextCursor(answer.nextCursor ?? undefined);
        setBusy(false);
      },
      (failure: unknown) => {
        if (!isLatest()) return;
        setError(errorMessage(failure));
        setBusy(false);
      },
    );
  }, [busy, nextCursor, latest, ticket, projectId, query]);

  const refresh = useCallback(() => setRefreshCount((n) => n + 1), []);
  useProjectEvents(
    refreshOnEvents ? projectId : null,
    (event) => {
      if (isTicketEvent(event.type)) refresh();
    },
    [refresh],
  );

  const excluded = useMemo(() => new Set(excludeRefs ?? []), [excludeRefs]);
  const rows = useMemo(() => items.filter((t) => !excluded.has(t.ref)), [items, excluded]);

  const resolve = useCallback(
    async (ref: string): Promise<ResolvedTicket> => {
      const t = await ticket.read(projectId, ref, false);
      return { ref: t.ref, id: t.id, number: t.number, title: t.title, status: t.status, priority: t.priority };
    },
    [ticket, projectId],
  );

  return {
    rows,
    busy,
    error,
    text,
    setText,
    statuses: statuses ?? [],
    priorities: priorities ?? [],
    toggleStatus: (s: TicketStatus) => setStatuses((l) => toggleValue(l, s)),
    togglePriority: (p: TicketPriority) => setPriorities((l) => toggleValue(l, p)),
    clearFacets: () => {
      setStatuses(undefined);
      setPriorities(undefined);
    },
    sort,
    setSort,
    hasMore: nextCursor !== undefined,
    loadMore,
    refresh,
    resolve,
  };
}

export type TicketPickerList = ReturnType<typeof useTicketPickerList>;
