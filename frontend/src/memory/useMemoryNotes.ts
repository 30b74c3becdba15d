import { useGateways } from "../gateways/DIProvider";
import type { MemoryIndexEntryDto, MemoryType } from "../gateways/records";
import { useProjectLoad } from "../lib/projectLoad";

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

const NO_ENTRIES: MemoryIndexEntryDto[] = [];

export function useMemoryNotes(projectId: string): MemoryNotesModel {
  const { memory } = useGateways();
  const load = useProjectLoad(projectId, memory, NO_ENTRIES, () => memory.readIndex(projectId), { needsProject: true });

  // A change is followed by a reload of the index, which it may have renamed or reordered.
  const change = async (send: () => Promise<unknown>) => {
    const ok = await load.change(async () => void (await send()));
    if (ok) await load.refresh();
    return ok;
  };

  return {
    entries: load.value,
    busy: load.loading || load.changing,
    error: load.error,
    refresh: load.refresh,
    create: (name, description, type, content) => change(() => memory.createMemory({ projectId, name, description, type, content })),
    update: (slug, description, type, content) => change(() => memory.updateMemory(projectId, slug, description, type, content)),
    remove: (slug) => change(() => memory.deleteMemory(projectId, slug)),
    resolveLinks: (slug) => memory.resolveLinks(projectId, slug),
  };
}
