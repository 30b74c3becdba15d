import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { MemoryIndexEntryDto, MemoryType } from "../gateways/records";
import { useLatest } from "../lib/latest";

export interface MemoryNotesModel {
  entries: MemoryIndexEntryDto[];
  busy: boolean;
  error: string | null;
  refresh(): Promise<void>;
  /** Each change answers whether it succeeded; a failure shows in `error`. */
  create(name: string, description: string, type: MemoryType, content: string): Promise<boolean>;
  update(slug: string, description: string, type: MemoryType, content: string): Promise<boolean>;
  remove(slug: string): Promise<boolean>;
  resolveLinks(slug: string): Promise<string[]>;
}

export function useMemoryNotes(projectId: string): MemoryNotesModel {
  const { memory } = useGateways();
  const latest = useLatest(projectId);
  const [entries, setEntries] = useState<MemoryIndexEntryDto[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (!projectId) return;
    const current = latest.next();
    setBusy(true);
    setError(null);
    try {
      const index = await memory.readIndex(projectId);
      if (current()) setEntries(index);
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      if (current()) setBusy(false);
    }
  }, [memory, projectId, latest]);

  useEffect(() => {
    setEntries([]);
    void refresh();
  }, [refresh]);

  const change = async (send: () => Promise<unknown>) => {
    const here = latest.scope();
    setBusy(true);
    setError(null);
    try {
      await send();
    } catch (failure) {
      if (here()) {
        setError(errorMessage(failure));
        setBusy(false);
      }
      return false;
    }
    if (here()) await refresh();
    return true;
  };

  return {
    entries,
    busy,
    error,
    refresh,
    create: (name, description, type, content) => change(() => memory.createMemory({ projectId, name, description, type, content })),
    update: (slug, description, type, content) => change(() => memory.updateMemory(projectId, slug, description, type, content)),
    remove: (slug) => change(() => memory.deleteMemory(projectId, slug)),
    resolveLinks: (slug) => memory.resolveLinks(projectId, slug),
  };
}
