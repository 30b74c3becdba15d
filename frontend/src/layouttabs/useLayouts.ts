import { useCallback, useEffect, useRef, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorCode, errorMessage } from "../gateways/errors";
import type { LayoutKind, LayoutSummaryDto } from "../gateways/records";

export function useLayouts(projectId: string | null | undefined) {
  const gateways = useOptionalGateways();
  const layout = gateways?.layout;
  const system = gateways?.system;
  const [layouts, setLayouts] = useState<LayoutSummaryDto[]>([]);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const projectRef = useRef(projectId);
  projectRef.current = projectId;
  const layoutsRef = useRef(layouts);
  layoutsRef.current = layouts;

  useEffect(() => {
    if (!projectId || !layout) {
      setLayouts([]);
      setActiveId(null);
      return;
    }
    let current = true;
    setBusy(true);
    layout
      .listLayouts(projectId)
      .then(
        (answer) => {
          if (!current) return;
          setLayouts(answer.layouts);
          setActiveId(answer.activeId);
        },
        (failure) => current && setError(errorMessage(failure)),
      )
      .finally(() => current && setBusy(false));
    return () => {
      current = false;
    };
  }, [projectId, layout]);

  const reload = useCallback(async () => {
    if (!projectId || !layout) return;
    try {
      const answer = await layout.listLayouts(projectId);
      if (projectRef.current !== projectId) return;
      setLayouts(answer.layouts);
      setActiveId((active) => (active && answer.layouts.some((l) => l.id === active) ? active : answer.activeId));
    } catch (failure) {
      setError(errorMessage(failure));
    }
  }, [projectId, layout]);

  useEffect(() => {
    if (!projectId || !system) return;
    let cancelled = false;
    let unsubscribe: (() => void) | null = null;
    system
      .onDomainEvent((event) => {
        if (event.type === "layoutChanged" && event.projectId === projectId) void reload();
      })
      .then(
        (unsub) => {
          if (cancelled) unsub();
          else unsubscribe = unsub;
        },
        () => {},
      );
    return () => {
      cancelled = true;
      unsubscribe?.();
    };
  }, [projectId, system, reload]);

  const guarded = async <T>(work: () => Promise<T>, onFailure?: (failure: unknown) => boolean): Promise<T | null> => {
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (failure) {
      if (!onFailure?.(failure)) setError(errorMessage(failure));
      return null;
    } finally {
      setBusy(false);
    }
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
      const answer = await layout.listLayouts(projectId);
      setLayouts(answer.layouts);
      return layoutId;
    });

  const rename = (layoutId: string, name: string) =>
    guarded(async () => {
      if (!projectId || !layout) return;
      await layout.renameLayout(projectId, layoutId, name);
      setLayouts((list) => list.map((l) => (l.id === layoutId ? { ...l, name } : l)));
    }, notFoundReloads);

  const deleteLayout = async (layoutId: string) => {
    if (layoutsRef.current.length <= 1) {
      setError("Cannot delete the last layout.");
      return;
    }
    await guarded(async () => {
      if (!projectId || !layout) return;
      const answer = await layout.deleteLayout(projectId, layoutId);
      setLayouts((list) => list.filter((l) => l.id !== layoutId));
      setActiveId(answer.activeId);
    }, notFoundReloads);
  };

  return { layouts, activeId, busy, error, setActive, create, rename, deleteLayout };
}
