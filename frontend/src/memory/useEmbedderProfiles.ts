import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { EmbedderEnginesDto, EmbedderProfileDto } from "../gateways/records";
import { activeProfile } from "./embedderForm";
import { useAction } from "../lib/useAction";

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
  const { busy, error, setError, run } = useAction();

  const load = useCallback(async () => {
    const [p, e] = await Promise.all([embedder.listEmbedderProfiles(), embedder.describeEmbedderEngines()]);
    setProfiles(p);
    setEngines(e);
  }, [embedder]);

  // A refresh (no change) succeeds as such; a change succeeds even when the read after it fails.
  const change = useCallback(
    async (work: (() => Promise<unknown>) | null): Promise<{ ok: boolean; error: string | null }> => {
      let ok = work === null;
      let message: string | null = null;
      await run(
        async () => {
          if (work) {
            await work();
            ok = true;
          }
          await load();
        },
        { describe: (failure) => (message = errorMessage(failure)) },
      );
      return { ok, error: message };
    },
    [run, load],
  );

  const refresh = useCallback(async () => (await change(null)).ok, [change]);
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
    save: async (profile) => (await change(() => embedder.saveEmbedderProfile(profile))).ok,
    remove: (profileId) => change(() => embedder.deleteEmbedderProfile(profileId)),
    showError: setError,
  };
}
