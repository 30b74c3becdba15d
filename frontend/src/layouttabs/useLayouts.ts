import { useCallback, useEffect, useRef, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorCode, errorMessage } from "../gateways/errors";
import type { RefreshOn } from "../projectstore/projectStore";
import { useProjectList, useProjectStore } from "../projectstore/useProjectStore";
import type { LayoutKind, LayoutSummaryDto } from "../gateways/records";
import { useAction } from "../lib/useAction";

const LAYOUT_CHANGE: RefreshOn = new Set(["layoutChanged"]);
const NO_LAYOUTS: LayoutSummaryDto[] = [];

export function useLayouts(projectId: string | null | undefined) {
  const gateways = useOptionalGateways();
  const layout = gateways?.layout;
  const store = useProjectStore(layout ? projectId : null);
  const list = useProjectList(store, "layouts", LAYOUT_CHANGE);
  const layouts = list.data?.layouts ?? NO_LAYOUTS;
  const [activeId, setActiveId] = useState<string | null>(null);
  const { busy: working, error, setError, attempt } = useAction();
  const busy = working || list.loading;
  const layoutsRef = useRef(layouts);
  layoutsRef.current = layouts;

  // A listing keeps the active layout while it still exists; another project starts afresh.
  useEffect(() => setActiveId(null), [store]);
  const listed = list.data;
  useEffect(() => {
    if (listed) setActiveId((active) => (active && listed.layouts.some((l) => l.id === active) ? active : listed.activeId));
  }, [listed]);
  const failure = list.failure;
  useEffect(() => {
    if (failure) setError(failure.message);
  }, [failure]);

  const reload = useCallback(async () => {
    await store?.reload("layouts").catch(() => {});
  }, [store]);

  const guarded = async <T>(work: () => Promise<T>, onFailure?: (failure: unknown) => boolean): Promise<T | null> => {
    const done = await attempt(work, { describe: (failure) => (onFailure?.(failure) ? null : errorMessage(failure)) });
    return done.ok ? done.value : null;
  };

  const notFoundReloads = (failure: unknown) => {
    if (errorCode(failure) !== "NOT_FOUND") return false;
    void reload();
    return true;
  };

  const setActive = (layoutId: string) =>
    guarded(async () => {
      if (!projectId || !layout) return;
      const answer = await layout.setActiveLayout(projectId, layoutId);
      setActiveId(answer?.activeId ?? layoutId);
    });

  const create = (name: string, kind: LayoutKind): Promise<string | null> =>
    guarded(async () => {
      if (!projectId || !layout) return null;
      const { layoutId } = await layout.createLayout(projectId, name, kind);
      await store?.reload("layouts");
      return layoutId;
    });

  const rename = (layoutId: string, name: string) =>
    guarded(async () => {
      if (!projectId || !layout) return;
      await layout.renameLayout(projectId, layoutId, name);
      store?.update("layouts", (listing) => listing && { ...listing, layouts: listing.layouts.map((l) => (l.id === layoutId ? { ...l, name } : l)) });
    }, notFoundReloads);

  const deleteLayout = async (layoutId: string) => {
    if (layoutsRef.current.length <= 1) {
      setError("Cannot delete the last layout.");
      return;
    }
    await guarded(async () => {
      if (!projectId || !layout) return;
      const answer = await layout.deleteLayout(projectId, layoutId);
      store?.update("layouts", (listing) => listing && { ...listing, layouts: listing.layouts.filter((l) => l.id !== layoutId) });
      setActiveId(answer.activeId);
    }, notFoundReloads);
  };

  return { layouts, activeId, busy, error, setActive, create, rename, deleteLayout };
}
