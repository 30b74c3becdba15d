import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { McpToolPermissionsDto, McpToolPolicy } from "../gateways/records";
import { useLatest } from "../lib/latest";

export interface McpToolPermissionsModel {
  document: McpToolPermissionsDto | null;
  loading: boolean;
  busy: boolean;
  error: string | null;
  refresh(): Promise<void>;
  saveProjectDefault(policy: McpToolPolicy): Promise<void>;
  saveAgentOverride(agentId: string, policy: McpToolPolicy): Promise<void>;
  resetAgentOverride(agentId: string): Promise<void>;
}

export function useMcpToolPermissions(projectId: string): McpToolPermissionsModel {
  const { permission } = useGateways();
  const latest = useLatest(projectId);
  const [document, setDocument] = useState<McpToolPermissionsDto | null>(null);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    const current = latest.next();
    setLoading(true);
    setError(null);
    try {
      const loaded = await permission.getMcpToolPermissions(projectId);
      if (current()) setDocument(loaded);
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      if (current()) setLoading(false);
    }
  }, [permission, projectId, latest]);

  useEffect(() => {
    setDocument(null);
    void refresh();
  }, [refresh]);

  // Failures are passed on: the editor shows them and keeps its edit.
  const save = async (send: () => Promise<McpToolPermissionsDto>) => {
    const here = latest.scope();
    setBusy(true);
    setError(null);
    try {
      const saved = await send();
      if (here()) setDocument(saved);
    } catch (failure) {
      if (here()) setError(errorMessage(failure));
      throw failure;
    } finally {
      if (here()) setBusy(false);
    }
  };

  return {
    document,
    loading,
    busy,
    error,
    refresh,
    saveProjectDefault: (policy) => save(() => permission.updateProjectMcpToolPermissions(projectId, policy)),
    saveAgentOverride: (agentId, policy) => save(() => permission.updateAgentMcpToolPermissions(projectId, agentId, policy)),
    resetAgentOverride: (agentId) => save(() => permission.updateAgentMcpToolPermissions(projectId, agentId, null)),
  };
}
