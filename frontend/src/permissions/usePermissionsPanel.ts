import { useMemo } from "react";
import { useGateways } from "../gateways/DIProvider";
import type {
  AgentDto,
  PermissionSet,
  ProjectPermissionsDto,
  ProjectSystemPermissionsDto,
  ResolvedSystemPermissionsDto,
  SystemPermissions,
} from "../gateways/records";
import { useProjectLoad } from "../lib/projectLoad";
import { toSimplePermissions, type SimplePermissions } from "./permissionModel";

export interface AgentRow {
  agent: AgentDto;
  override: PermissionSet | null;
  systemOverride: SystemPermissions | null;
  resolvedSystem: ResolvedSystemPermissionsDto | null;
}

export interface PermissionsPanelModel {
  agents: AgentDto[];
  rows: AgentRow[];
  document: ProjectPermissionsDto | null;
  systemDocument: ProjectSystemPermissionsDto | null;
  projectSimple: SimplePermissions;
  busy: boolean;
  error: string | null;
  refresh(): Promise<void>;
  saveProjectDefaults(set: PermissionSet): Promise<void>;
  clearProjectDefaults(): Promise<void>;
  saveAgentOverride(agentId: string, set: PermissionSet): Promise<void>;
  clearAgentOverride(agentId: string): Promise<void>;
  saveProjectSystem(set: SystemPermissions | null): Promise<void>;
  saveAgentSystem(agentId: string, set: SystemPermissions | null): Promise<void>;
}

interface Loaded {
  agents: AgentDto[];
  document: ProjectPermissionsDto | null;
  systemDocument: ProjectSystemPermissionsDto | null;
  resolved: Map<string, ResolvedSystemPermissionsDto>;
}

const NOTHING: Loaded = { agents: [], document: null, systemDocument: null, resolved: new Map() };

/** The saves take the set to write: the editor builds it from what the user changed. */
export function usePermissionsPanel(projectId: string): PermissionsPanelModel {
  const { agent, permission } = useGateways();
  const load = useProjectLoad<Loaded>(projectId, permission, NOTHING, async () => {
    const [agents, document, systemDocument] = await Promise.all([
      agent.listAgents(projectId),
      permission.getProjectPermissions(projectId),
      permission.getProjectSystemPermissions(projectId),
    ]);
    const settled = await Promise.allSettled(agents.map((a) => permission.resolveAgentSystemPermissions(projectId, a.id)));
    const resolved = new Map<string, ResolvedSystemPermissionsDto>();
    settled.forEach((r, i) => {
      if (r.status === "fulfilled") resolved.set(agents[i]!.id, r.value);
    });
    return { agents, document, systemDocument, resolved };
  });
  const data = load.value;
  const save = async (send: () => Promise<(d: Loaded) => Loaded>) => void (await load.change(send));

  const storeDocument = (document: ProjectPermissionsDto) => (d: Loaded) => ({ ...d, document });
  const storeSystem = (systemDocument: ProjectSystemPermissionsDto) => (d: Loaded) => ({ ...d, systemDocument });
  // A system save also reloads every agent's resolution.
  const saveSystem = async (send: () => Promise<ProjectSystemPermissionsDto>) => {
    if (await load.change(async () => storeSystem(await send()))) await load.refresh();
  };

  const rows = useMemo(
    () =>
      data.agents.map((a) => ({
        agent: a,
        override: data.document?.agents.find((x) => x.agentId === a.id)?.permissions ?? null,
        systemOverride: data.systemDocument?.agents.find((x) => x.agentId === a.id)?.permissions ?? null,
        resolvedSystem: data.resolved.get(a.id) ?? null,
      })),
    [data],
  );

  return {
    agents: data.agents,
    rows,
    document: data.document,
    systemDocument: data.systemDocument,
    projectSimple: toSimplePermissions(data.document?.projectDefaults),
    busy: load.loading || load.changing,
    error: load.error,
    refresh: load.refresh,
    saveProjectDefaults: (set) => save(async () => storeDocument(await permission.updateProjectPermissions(projectId, set))),
    clearProjectDefaults: () => save(async () => storeDocument(await permission.updateProjectPermissions(projectId, null))),
    saveAgentOverride: (agentId, set) => save(async () => storeDocument(await permission.updateAgentPermissions(projectId, agentId, set))),
    clearAgentOverride: (agentId) => save(async () => storeDocument(await permission.updateAgentPermissions(projectId, agentId, null))),
    saveProjectSystem: (set) => saveSystem(() => permission.updateProjectSystemPermissions(projectId, set)),
    saveAgentSystem: (agentId, set) => saveSystem(() => permission.updateAgentSystemPermissions(projectId, agentId, set)),
  };
}
