// Permission documents per project, resolved the way the backend does when it
// observes no running agent, and the MCP tool documents with their refusals.
import type * as G from "../gateways/gateways";
import type * as R from "../gateways/records";
import { gatewayError } from "../gateways/errors";
import type { FakeBackend } from "./fakeGateways";
import { clone, type Fake } from "./fakeOp";

export const MCP_READ_TOOLS = [
  "kavo_list_agents",
  "kavo_context_read",
  "kavo_memory_read",
  "kavo_skill_read",
  "kavo_workstate_read",
  "kavo_ticket_read",
  "kavo_ticket_list",
  "kavo_ticket_read_carnet",
  "kavo_sprint_list",
  "kavo_template_list",
  "kavo_template_read",
];
export const MCP_WRITE_TOOLS = [
  "kavo_ask_agent",
  "kavo_run_in_background",
  "kavo_launch_agent",
  "kavo_stop_agent",
  "kavo_update_context",
  "kavo_context_propose",
  "kavo_memory_write",
  "kavo_workstate_set",
  "kavo_create_skill",
  "kavo_ticket_create",
  "kavo_ticket_update",
  "kavo_ticket_update_status",
  "kavo_ticket_update_priority",
  "kavo_ticket_update_carnet",
  "kavo_ticket_link",
  "kavo_ticket_unlink",
  "kavo_template_create",
  "kavo_template_update",
  "kavo_template_delete",
];

const NO_RUNTIME = "No active runtime network permission state is currently observed.";

export class FakePermissionState {
  files = new Map<string, R.ProjectPermissionsDto>();
  system = new Map<string, R.ProjectSystemPermissionsDto>();
  mcp = new Map<string, { projectDefault: R.McpToolPolicy | null; agents: { agentId: string; policy: R.McpToolPolicy }[]; version: number }>();

  filesOf(projectId: string): R.ProjectPermissionsDto {
    let doc = this.files.get(projectId);
    if (!doc) this.files.set(projectId, (doc = { version: 1, projectDefaults: null, agents: [] }));
    return doc;
  }
  systemOf(projectId: string): R.ProjectSystemPermissionsDto {
    let doc = this.system.get(projectId);
    if (!doc) this.system.set(projectId, (doc = { version: 1, projectDefault: null, agents: [] }));
    return doc;
  }
  mcpOf(projectId: string) {
    let doc = this.mcp.get(projectId);
    if (!doc) this.mcp.set(projectId, (doc = { version: 1, projectDefault: null, agents: [] }));
    return doc;
  }
}

function setOverride<E extends { agentId: string }>(list: E[], agentId: string, entry: E | null): E[] {
  const others = list.filter((a) => a.agentId !== agentId);
  return entry === null ? others : [...others, entry];
}

function checkPolicy(policy: R.McpToolPolicy) {
  const known = new Set([...MCP_READ_TOOLS, ...MCP_WRITE_TOOLS]);
  const seen = new Set<string>();
  for (const tool of policy.allowedTools) {
    if (!tool) throw gatewayError("INVALID", "invalid MCP tool policy: empty tool name");
    if (!known.has(tool)) throw gatewayError("INVALID", `invalid MCP tool policy: unknown tool ${tool}`);
    if (seen.has(tool)) throw gatewayError("INVALID", `invalid MCP tool policy: duplicate tool ${tool}`);
    seen.add(tool);
  }
}

export function fakePermissionGateway(b: FakeBackend): Fake<G.PermissionGateway> {
  const s = b.permissions;
  const mcpDocument = (projectId: string): R.McpToolPermissionsDto => {
    const doc = s.mcpOf(projectId);
    return clone({
      version: doc.version,
      catalogue: { readOnlyTools: MCP_READ_TOOLS, writeActionTools: MCP_WRITE_TOOLS },
      projectDefault: doc.projectDefault,
      agents: doc.agents,
    });
  };
  return {
    getProjectPermissions: (projectId: string) => clone(s.filesOf(projectId)),
    updateProjectPermissions: (projectId: string, set: R.PermissionSet | null) => {
      const doc = s.filesOf(projectId);
      doc.projectDefaults = clone(set);
      return clone(doc);
    },
    updateAgentPermissions: (projectId: string, agentId: string, set: R.PermissionSet | null) => {
      const doc = s.filesOf(projectId);
      doc.agents = setOverride(doc.agents, agentId, set && { agentId, permissions: clone(set) });
      return clone(doc);
    },
    resolveAgentPermissions: (projectId: string, agentId: string) => {
      const doc = s.filesOf(projectId);
      return clone(doc.agents.find((a) => a.agentId === agentId)?.permissions ?? doc.projectDefaults ?? { rules: [], fallback: "ask" });
    },
    getProjectSystemPermissions: (projectId: string) => clone(s.systemOf(projectId)),
    updateProjectSystemPermissions: (projectId: string, set: R.SystemPermissions | null) => {
        const doc = s.systemOf(projectId);
        doc.projectDefault = clone(set);
        return clone(doc);
      },
    updateAgentSystemPermissions: (projectId: string, agentId: string, set: R.SystemPermissions | null) => {
        const doc = s.systemOf(projectId);
        doc.agents = setOverride(doc.agents, agentId, set && { agentId, permissions: clone(set) });
        return clone(doc);
      },
    resolveAgentSystemPermissions: (projectId: string, agentId: string): R.ResolvedSystemPermissionsDto => {
        const doc = s.systemOf(projectId);
        const wanted = doc.agents.find((a) => a.agentId === agentId)?.permissions.network ?? doc.projectDefault?.network ?? null;
        // No running agent is observed here, so the observed policy is "deny".
        return {
          wanted,
          effective: wanted ?? "deny",
          runtimeLock: { state: "none", source: null, reason: null },
          control: { mode: "editable", reason: null },
          runtimeControl: { mode: "readOnly", reason: NO_RUNTIME },
        };
      },
    getMcpToolPermissions: mcpDocument,
    updateProjectMcpToolPermissions: (projectId: string, policy: R.McpToolPolicy) => {
      checkPolicy(policy);
      s.mcpOf(projectId).projectDefault = clone(policy);
      return mcpDocument(projectId);
    },
    updateAgentMcpToolPermissions: (projectId: string, agentId: string, policy: R.McpToolPolicy | null) => {
        if (policy) checkPolicy(policy);
        const doc = s.mcpOf(projectId);
        doc.agents = setOverride(doc.agents, agentId, policy && { agentId, policy: clone(policy) });
        return mcpDocument(projectId);
      },
  };
}
