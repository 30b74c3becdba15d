import { useCallback, useEffect, useMemo, useSyncExternalStore, type DependencyList } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import type { DomainEventDto, ModelServerStatus } from "../gateways/records";
import { useSubscription } from "../gateways/subscription";
import { projectStore, type ListName, type ListState, type Lists, type ProjectStore } from "./projectStore";

/** The store of `projectId`, or null without a project or outside a gateway provider. */
export function useProjectStore(projectId: string | null | undefined): ProjectStore | null {
  const gateways = useOptionalGateways();
  return useMemo(() => (gateways && projectId ? projectStore(gateways, projectId) : null), [gateways, projectId]);
}

const NOTHING: ListState<never> = { data: undefined, loading: false, failure: null };
const NO_STATUSES: Record<string, ModelServerStatus> = {};
const nothingToWatch = () => () => {};

function useStoreValue<T>(store: ProjectStore | null, read: (store: ProjectStore) => T, fallback: T): T {
  const watch = useCallback((onChange: () => void) => (store ? store.watch(onChange) : () => {}), [store]);
  return useSyncExternalStore(store ? watch : nothingToWatch, () => (store ? read(store) : fallback));
}

/** One list of the store, read (and so kept current) while the component is mounted. */
export function useProjectList<K extends ListName>(store: ProjectStore | null, name: K): ListState<Lists[K]> {
  useEffect(() => store?.retain(name), [store, name]);
  return useStoreValue(store, (s) => s.read(name), NOTHING as ListState<Lists[K]>);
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
