import { useCallback, useEffect, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { ProfileGateway } from "../gateways/gateways";
import type { CodexProviderDto, ProviderDto } from "../gateways/records";
import { useLatestRequest } from "../lib/latest";

export interface ProviderCatalog<T extends ProviderDto = ProviderDto> {
  providers: T[] | null;
  loading: boolean;
  error: string | null;
  reload(): void;
}

export interface ProviderCatalogs {
  openCode: ProviderCatalog;
  codex: ProviderCatalog<CodexProviderDto>;
  claude: ProviderCatalog;
}

type Lister<T> = (gateway: ProfileGateway) => Promise<T[]>;

function useCatalog<T extends ProviderDto>(list: Lister<T>): ProviderCatalog<T> {
  const gateway = useOptionalGateways()?.profile;
  const latest = useLatestRequest();
  const [providers, setProviders] = useState<T[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reload = useCallback(() => {
    if (!gateway) return;
    const current = latest.next();
    setLoading(true);
    setError(null);
    list(gateway).then(
      (answer) => {
        if (!current()) return;
        setProviders(answer);
        setLoading(false);
      },
      (failure) => {
        if (!current()) return;
        setProviders(null);
        setError(errorMessage(failure));
        setLoading(false);
      },
    );
  }, [gateway, latest, list]);
  useEffect(() => reload(), [reload]);
  return { providers, loading, error, reload };
}

const listOpenCode: Lister<ProviderDto> = (g) => g.listOpenCodeProviders();
const listCodex: Lister<CodexProviderDto> = (g) => g.listCodexProviders();
const listClaude: Lister<ProviderDto> = (g) => g.listClaudeProviders();

export const useOpenCodeCatalog = () => useCatalog(listOpenCode);
export const useCodexCatalog = () => useCatalog(listCodex);
export const useClaudeCatalog = () => useCatalog(listClaude);

/** The three catalogues, loaded once by the wizard and shared by all its cards. */
export function useProviderCatalogs(): ProviderCatalogs {
  return { openCode: useOpenCodeCatalog(), codex: useCodexCatalog(), claude: useClaudeCatalog() };
}

export const UNLOADED_CATALOG: ProviderCatalog = { providers: null, loading: false, error: null, reload() {} };
