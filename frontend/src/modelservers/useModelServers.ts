import { useCallback, useEffect, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorCode, errorMessage } from "../gateways/errors";
import type { ModelServerConfigDto, PreviewModelServerCommandDto } from "../gateways/records";
import { useLatestRequest } from "../lib/latest";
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
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const reload = useCallback(async () => {
    if (!gateway) return;
    const current = latest.next();
    setBusy(true);
    setError(null);
    try {
      const list = await gateway.listModelServers();
      if (current()) setServers(list);
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  }, [gateway, latest]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const save = useCallback(
    async (config: ModelServerConfigDto) => {
      if (!gateway) return null;
      setBusy(true);
      setError(null);
      try {
        const saved = await gateway.saveModelServer(config);
        setServers((list) => (list.some((s) => s.id === saved.id) ? list.map((s) => (s.id === saved.id ? saved : s)) : [...list, saved]));
        return saved;
      } catch (failure) {
        setError(errorMessage(failure));
        return null;
      } finally {
        setBusy(false);
      }
    },
    [gateway],
  );

  const remove = useCallback(
    async (serverId: string) => {
      if (!gateway) return false;
      setBusy(true);
      setError(null);
      try {
        await gateway.deleteModelServer(serverId);
        setServers((list) => list.filter((s) => s.id !== serverId));
        return true;
      } catch (failure) {
        setError(isInUse(failure) ? IN_USE_MESSAGE : errorMessage(failure));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [gateway],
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

  const clearError = useCallback(() => setError(null), []);
  return { servers, error, busy, reload, save, remove, preview, clearError };
}
