import { useEffect, useMemo, useReducer, useRef, type DependencyList } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import type { DomainEventDto, ModelServerStatus } from "../gateways/records";
import { useSubscription } from "../gateways/subscription";
import { projectStore, type ListName, type ListState, type Lists, type ProjectStore, type RefreshOn } from "./projectStore";

/** The store of `projectId`, or null without a project or outside a gateway provider. */
export function useProjectStore(projectId: string | null | undefined): ProjectStore | null {
  const gateways = useOptionalGateways();
  return useMemo(() => (gateways && projectId ? projectStore(gateways, projectId) : null), [gateways, projectId]);
}

const NOTHING: ListState<never> = { data: undefined, loading: false, failure: null };
const NO_STATUSES: Record<string, ModelServerStatus> = {};

// Not useSyncExternalStore: its updates render at once, one pass per answer,
// where several lists answering one event should make one pass of every cell.
function useStoreValue<T>(store: ProjectStore | null, read: (store: ProjectStore) => T, fallback: T): T {
  const [, rendered] = useReducer((n: number) => n + 1, 0);
  const value = store ? read(store) : fallback;
  const shown = useRef(value);
  shown.current = value;
  const reader = useRef(read);
  reader.current = read;
  useEffect(() => {
    if (!store) return;
    const check = () => {
      if (reader.current(store) !== shown.current) rendered();
    };
    check(); // a change between the render and now
    return store.watch(check);
  }, [store]);
  return value;
}

/**
 * One list of the store, read (and so kept current) while the component is
 * mounted, and fetched again after the events in `refreshOn` (a constant set).
 */
export function useProjectList<K extends ListName>(store: ProjectStore | null, name: K, refreshOn: RefreshOn): ListState<Lists[K]> {
  useEffect(() => store?.retain(name, refreshOn), [store, name, refreshOn]);
  return useStoreValue(store, (s) => s.read(name), NOTHING as ListState<Lists[K]>);
}

/** Only the list itself: a component reading this renders again when the list changes, not on every load. */
export function useProjectListData<K extends ListName>(store: ProjectStore | null, name: K, refreshOn: RefreshOn): Lists[K] | undefined {
  useEffect(() => store?.retain(name, refreshOn), [store, name, refreshOn]);
  return useStoreValue(store, (s) => s.read(name).data, undefined);
}

/** The model-server statuses the store heard; only while something keeps the store open. */
export function useModelServerStatuses(store: ProjectStore | null): Record<string, ModelServerStatus> {
  return useStoreValue(store, (s) => s.modelServerStatuses(), NO_STATUSES);
}

/** Calls `handler` with each domain event while mounted, over the project's one subscription. */
export function useProjectEvents(projectId: string | null | undefined, handler: (event: DomainEventDto) => void, deps: DependencyList) {
  const store = useProjectStore(projectId);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useSubscription(() => store?.onDomainEvent(handler), [store, ...deps]);
}
