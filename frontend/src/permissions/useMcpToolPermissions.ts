import { useGateways } from "../gateways/DIProvider";
import type { McpToolPermissionsDto, McpToolPolicy } from "../gateways/records";
import { useProjectLoad } from "../lib/projectLoad";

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
  const load = useProjectLoad<McpToolPermissionsDto | null>(projectId, permission, null, () => permission.getMcpToolPermissions(projectId));

  // Failures are passed on: the editor shows them and keeps its edit.
  const save = async (send: () => Promise<McpToolPermissionsDto>) => {
    if (!(await load.change(async () => {
      const saved = await send();
      return () => saved;
    })))
      throw load.lastFailure();
  };

  return {
    document: load.value,
    loading: load.loading,
    busy: load.changing,
    error: load.error,
    refresh: load.refresh,
    saveProjectDefault: (policy) => save(() => permission.updateProjectMcpToolPermissions(projectId, policy)),
    saveAgentOverride: (agentId, policy) => save(() => permission.updateAgentMcpToolPermissions(projectId, agentId, policy)),
    resetAgentOverride: (agentId) => save(() => permission.updateAgentMcpToolPermissions(projectId, agentId, null)),
  };
}
