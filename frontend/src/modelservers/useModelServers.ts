import { useCallback, useEffect, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorCode, errorMessage } from "../gateways/errors";
import type { ModelServerConfigDto, PreviewModelServerCommandDto } from "../gateways/records";
import { useLatestRequest } from "../lib/latest";
import { useAction } from "../lib/useAction";
import { IN_USE_MESSAGE } from "./modelServerRules";

export interface ModelServersVm {
  servers: ModelServerConfigDto[];
  error: string | null;
  busy: boolean;
  reload(): Promise<void>;
  save(config: ModelServerConfigDto): Promise<ModelServerConfigDto | null>;
  remove(serverId: string): Promise<boolean>;
  preview(config: ModelServerConfigDto): Promise<PreviewModelServerCommandDto | null>;
  clearError(): void;
}

const isInUse = (failure: unknown) => errorCode(failure) === "MODEL_SERVER" && errorMessage(failure).includes("model_server_in_use");

/** The one list of local model servers of a wizard: its panel and every card's select read it. */
export function useModelServers(): ModelServersVm {
  const gateway = useOptionalGateways()?.modelServer;
  const latest = useLatestRequest();
  const [servers, setServers] = useState<ModelServerConfigDto[]>([]);
  const { busy, error, setError, attempt, run } = useAction();

  const reload = useCallback(async () => {
    if (!gateway) return;
    const current = latest.next();
    await run(
      async () => {
        const list = await gateway.listModelServers();
        if (current()) setServers(list);
      },
      { describe: (failure) => (current() ? errorMessage(failure) : null) },
    );
  }, [gateway, latest, run]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const save = useCallback(
    async (config: ModelServerConfigDto) => {
      if (!gateway) return null;
      const done = await attempt(async () => {
        const saved = await gateway.saveModelServer(config);
        setServers((list) => (list.some((s) => s.id === saved.id) ? list.map((s) => (s.id === saved.id ? saved : s)) : [...list, saved]));
        return saved;
      });
      return done.ok ? done.value : null;
    },
    [gateway, attempt],
  );

  const remove = useCallback(
    async (serverId: string) => {
      if (!gateway) return false;
      return run(
        async () => {
          await gateway.deleteModelServer(serverId);
          setServers((list) => list.filter((s) => s.id !== serverId));
        },
        { describe: (failure) => (isInUse(failure) ? IN_USE_MESSAGE : errorMessage(failure)) },
      );
    },
    [gateway, run],
  );

  const preview = useCallback(
    async (config: ModelServerConfigDto) => {
      if (!gateway) return null;
      try {
        return await gateway.previewModelServerCommand(config);
      } catch {
        return null;
      }
    },
    [gateway],
  );

  const clearError = useCallback(() => setError(null), [setError]);
  return { servers, error, busy, reload, save, remove, preview, clearError };
}
