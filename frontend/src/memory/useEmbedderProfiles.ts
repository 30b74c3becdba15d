import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { EmbedderEnginesDto, EmbedderProfileDto } from "../gateways/records";
import { activeProfile } from "./embedderForm";

export interface EmbedderModel {
  profiles: EmbedderProfileDto[];
  engines: EmbedderEnginesDto | null;
  active: EmbedderProfileDto | null;
  busy: boolean;
  error: string | null;
  refresh(): Promise<boolean>;
  /** Both answer whether the change (not the refresh after it) succeeded. */
  save(profile: EmbedderProfileDto): Promise<boolean>;
  remove(profileId: string): Promise<{ ok: boolean; error: string | null }>;
  /** Shows a message of the caller's (a sequence of changes reports its first failure). */
  showError(message: string): void;
}

export function useEmbedderProfiles(): EmbedderModel {
  const { embedder } = useGateways();
  const [profiles, setProfiles] = useState<EmbedderProfileDto[]>([]);
  const [engines, setEngines] = useState<EmbedderEnginesDto | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    const [p, e] = await Promise.all([embedder.listEmbedderProfiles(), embedder.describeEmbedderEngines()]);
    setProfiles(p);
    setEngines(e);
  }, [embedder]);

  const run = useCallback(
    async (change: (() => Promise<unknown>) | null): Promise<{ ok: boolean; error: string | null }> => {
      setBusy(true);
      setError(null);
      let ok = change === null;
      try {
        if (change) {
          await change();
          ok = true;
        }
        await load();
        return { ok, error: null };
      } catch (failure) {
        const message = errorMessage(failure);
        setError(message);
        return { ok, error: message };
      } finally {
        setBusy(false);
      }
    },
    [load],
  );

  const refresh = useCallback(async () => (await run(null)).ok, [run]);
  useEffect(() => {
    void refresh();
  }, [refresh]);

  return {
    profiles,
    engines,
    active: activeProfile(profiles),
    busy,
    error,
    refresh,
    save: async (profile) => (await run(() => embedder.saveEmbedderProfile(profile))).ok,
    remove: (profileId) => run(() => embedder.deleteEmbedderProfile(profileId)),
    showError: setError,
  };
}
