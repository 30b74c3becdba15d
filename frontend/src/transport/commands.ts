// The client's commands, each defined once: its name, the gateway call it
// serves, how the call's arguments become its argument record (and back, for
// a stand-in server), and how its answer becomes the call's result. The
// desktop and web transports build their calls from this list.
import type { GatewaySet } from "../gateways/gateways";
import type * as R from "../gateways/records";
import { normalizeConversationPage, normalizeWorkState } from "../readers/normalize";

export type Args = Record<string, unknown>;
export type Invoke = <T = unknown>(command: string, args: Args) => Promise<T>;
// The records cross as JSON; each call's own types live on its gateway.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loose = any;
type Fn = (...args: Loose[]) => Promise<unknown>;

type Group = Exclude<keyof GatewaySet, "uiPreferences">;
type Member<G extends Group> = keyof GatewaySet[G] & string;
export type Op = { [G in Group]: { [M in Member<G>]: GatewaySet[G][M] extends Fn ? `${G}.${M}` : never }[Member<G>] }[Group];

/**
 * plain: the call is the command; own: the transport writes the call (it picks
 * between commands); stream: the desktop adds a channel and the web build uses
 * its socket instead; handle: sent by a terminal handle, not a gateway call.
 */
type Kind = "plain" | "own" | "stream" | "handle";

interface Shape {
  send: (...args: Loose[]) => Args;
  receive: (args: Loose) => unknown[];
}
interface Answer {
  read?: (raw: Loose) => unknown;
  write?: (value: Loose) => unknown;
}
/**
 * How the raw answer becomes the call's result, for the check against the wire
 * (test-support/wireCheck.ts); a type alone, never set.
 */
interface Reading<R> {
  readonly reading?: R;
}
export interface Command<K extends Op | null = Op | null, T extends Kind = Kind> extends Shape, Answer {
  op: K;
  kind: T;
}

const define =
  <T extends Kind>(kind: T) =>
  <K extends Op, A extends Answer = Answer>(op: K, shape: Shape, answer: A = {} as A): Command<K, T> & NoInfer<A> => ({ op, kind, ...shape, ...answer });
const plain = define("plain");
const own = define("own");
const stream = define("stream");
const handle = (shape: Shape): Command<null, "handle"> => ({ op: null, kind: "handle", ...shape });

// A name ending in "?" travels as null when the call leaves it out.
const record = (names: string[], values: unknown[]): Args =>
  Object.fromEntries(names.map((n, i) => (n.endsWith("?") ? [n.slice(0, -1), values[i] ?? null] : [n, values[i]])));
const values = (names: string[], from: Args | undefined): unknown[] =>
  names.map((n) => (n.endsWith("?") ? (from?.[n.slice(0, -1)] ?? undefined) : from?.[n]));

const none: Shape = { send: () => ({}), receive: () => [] };
/** Positional arguments as top-level keys. */
const top = (...names: string[]): Shape => ({ send: (...a) => record(names, a), receive: (a) => values(names, a) });
/** Positional arguments as the members of `request`. */
const req = (...names: string[]): Shape => ({
  send: (...a) => ({ request: record(names, a) }),
  receive: (a) => values(names, a.request),
});
/** One input object whose named members make the record under `key`. */
const recordOf =
  (key: string) =>
  (...names: string[]): Shape => ({
    send: (input: Args) => ({ [key]: Object.fromEntries(names.map((n) => [n, input[n]])) }),
    receive: (a) => [a[key]],
  });
const reqOf = recordOf("request");
/** Positional arguments, then an object of fields spread beside them, as `request`. */
const reqWith = (...names: string[]): Shape => ({
  send: (...a) => ({ request: { ...record(names, a), ...(a[names.length] as Args) } }),
  receive: (a) => {
    const fields: Args = { ...a.request };
    for (const n of names) delete fields[n];
    return [...values(names, a.request), fields];
  },
});

const NOTHING: Answer & Reading<"nothing"> = { read: () => undefined };
/** An answer that wraps the call's list in a record of one member. */
const member = <N extends string>(name: N): Answer & Reading<{ member: N }> => ({
  read: (r) => r[name],
  write: (v) => ({ [name]: v }),
});

// The core leaves out the members at their defaults: no project set, no overrides.
const withDefaults = (key: string): Answer & Reading<"own"> => ({
  read: (d) => (d ? { ...d, [key]: d[key] ?? null, agents: d.agents ?? [] } : d),
});
const PERMISSIONS = withDefaults("projectDefaults");
const SYSTEM_PERMISSIONS = withDefaults("projectDefault");
const MCP_PERMISSIONS = withDefaults("projectDefault");

function withoutLists(query: R.TicketQuery): Omit<R.TicketQuery, "statuses" | "priorities"> {
  const { statuses: _s, priorities: _p, ...rest } = query;
  return rest;
}

export const COMMANDS = {
  health: plain("system.health", {
    send: (note?: string) => ({ request: note === undefined ? null : { note } }),
    receive: (a) => [a.request?.note],
  }),
  confirm_app_exit: plain("system.confirmAppExit", none, NOTHING),

  open_terminal: stream("terminal.openTerminal", {
    send: ({ cwd, rows, cols }: Args) => ({ request: { cwd, rows, cols } }),
    receive: (a) => [a.request],
  }),
  reattach_terminal: stream("terminal.reattach", top("sessionId")),
  close_terminal: plain("terminal.closeTerminal", top("sessionId"), NOTHING),
  write_terminal: handle(req("sessionId", "data")),
  resize_terminal: handle(req("sessionId", "rows", "cols")),

  list_agents: plain("agent.listAgents", top("projectId")),
  list_live_agents: plain("agent.listLiveAgents", top("projectId")),
  list_resumable_agents: plain("agent.listResumableAgents", top("projectId"), member("resumable")),
  attach_live_agent: plain("agent.attachLiveAgent", req("projectId", "agentId", "nodeId")),
  stop_live_agent: plain("agent.stopLiveAgent", req("projectId", "agentId")),
  create_agent: plain("agent.createAgent", {
    send: (projectId: string, { name, profileId, initialContent }: Args) => ({
      request: { projectId, name, profileId, initialContent: initialContent ?? null },
    }),
    receive: ({ request: r }) => [r.projectId, { name: r.name, profileId: r.profileId, initialContent: r.initialContent ?? undefined }],
  }),
  change_agent_profile: plain("agent.changeAgentProfile", req("projectId", "agentId", "profileId", "rows", "cols")),
  read_agent_context: plain("agent.readContext", top("projectId", "agentId"), member("content")),
  update_agent_context: plain("agent.updateContext", req("projectId", "agentId", "content"), NOTHING),
  delete_agent: plain("agent.deleteAgent", top("projectId", "agentId"), NOTHING),
  launch_agent: stream("agent.launchAgent", {
    send: (projectId: string, agentId: string, options: Args) => ({
      request: {
        projectId,
        agentId,
        rows: options.rows,
        cols: options.cols,
        conversationId: options.conversationId ?? null,
        nodeId: options.nodeId ?? null,
      },
    }),
    receive: ({ request: r }) => [r.projectId, r.agentId, r],
  }),
  inspect_conversation: plain("agent.inspectConversation", req("projectId", "agentId", "conversationId")),

  interrupt_agent: plain("input.interrupt", req("projectId", "agentId"), NOTHING),
  delegation_delivered: plain("input.delegationDelivered", req("projectId", "agentId", "ticket"), NOTHING),
  set_front_attached: plain("input.setFrontAttached", req("agentId", "attached"), NOTHING),
  cancel_resume: plain("input.cancelResume", top("agentId")),
  set_resume_at: plain("input.setResumeAt", top("agentId", "resetsAtMs"), NOTHING),

  list_projects: plain("project.listProjects", none),
  create_project: plain("project.createProject", req("name", "root")),
  open_project: plain("project.openProject", top("projectId")),
  close_project: plain("project.closeProject", top("projectId"), NOTHING),
  read_project_context: plain("project.readProjectContext", top("projectId")),
  update_project_context: plain("project.updateProjectContext", req("projectId", "content"), NOTHING),

  load_layout: plain("layout.loadLayout", top("projectId", "layoutId?")),
  mutate_layout: plain("layout.mutateLayout", {
    send: (projectId: string, operation: unknown, layoutId?: string) => ({ projectId, layoutId: layoutId ?? null, operation }),
    receive: (a) => [a.projectId, a.operation, a.layoutId],
  }),
  list_layouts: plain("layout.listLayouts", top("projectId")),
  create_layout: plain("layout.createLayout", req("projectId", "name", "kind")),
  rename_layout: plain("layout.renameLayout", req("projectId", "layoutId", "name")),
  delete_layout: plain("layout.deleteLayout", req("projectId", "layoutId")),
  set_active_layout: plain("layout.setActiveLayout", req("projectId", "layoutId")),

  git_status: plain("git.status", top("projectId")),
  git_stage: plain("git.stage", req("projectId", "path"), NOTHING),
  git_unstage: plain("git.unstage", req("projectId", "path"), NOTHING),
  git_commit: plain("git.commit", req("projectId", "message")),
  git_branches: plain("git.branches", top("projectId")),
  // `create` travels only when asked for, so a plain checkout's record is unchanged.
  git_checkout: plain(
    "git.checkout",
    {
      send: (projectId: string, branch: string, create?: boolean) => ({
        request: create ? { projectId, branch, create } : { projectId, branch },
      }),
      receive: (a) => [a.request?.projectId, a.request?.branch, a.request?.create],
    },
    NOTHING,
  ),
  git_log: plain("git.log", top("projectId", "limit")),
  git_init: plain("git.init", top("projectId"), NOTHING),
  git_graph: plain("git.graph", top("projectId", "limit")),

  first_run_state: plain("profile.firstRunState", none),
  reference_profiles: plain("profile.referenceProfiles", none),
  detect_profiles: plain("profile.detectProfiles", req("candidates")),
  list_profiles: plain("profile.listProfiles", none),
  save_profile: plain("profile.saveProfile", req("profile")),
  delete_profile: plain("profile.deleteProfile", top("profileId"), NOTHING),
  configure_profiles: plain("profile.configureProfiles", req("profiles")),
  clone_opencode_profile_from_seed: plain("profile.cloneOpenCodeProfileFromSeed", reqOf("name", "opencode")),
  list_opencode_providers: plain("profile.listOpenCodeProviders", none),
  save_opencode_provider_profile: plain("profile.saveOpenCodeProviderProfile", reqOf("profile", "providerId", "model", "apiKey", "custom")),
  list_codex_providers: plain("profile.listCodexProviders", none),
  save_codex_provider_profile: plain("profile.saveCodexProviderProfile", reqOf("profile", "providerId", "model", "apiKey", "custom")),
  list_claude_providers: plain("profile.listClaudeProviders", none),
  save_claude_provider_profile: plain("profile.saveClaudeProviderProfile", reqOf("profile", "providerId", "model", "apiKey")),

  list_model_servers: plain("modelServer.listModelServers", none),
  save_model_server: plain("modelServer.saveModelServer", req("config")),
  delete_model_server: plain("modelServer.deleteModelServer", top("serverId"), NOTHING),
  preview_model_server_command: plain("modelServer.previewModelServerCommand", top("config")),

  get_server_exposure_settings: plain("desktopServer.getExposureSettings", none),
  save_server_exposure_settings: plain("desktopServer.saveExposureSettings", top("settings"), NOTHING),
  preview_server_exposure_settings: plain("desktopServer.previewExposure", top("settings")),
  embedded_server_status: plain("desktopServer.status", none),
  embedded_server_start: plain("desktopServer.start", none),
  embedded_server_stop: plain("desktopServer.stop", none),

  list_templates: plain("template.listTemplates", none),
  create_template: plain("template.createTemplate", reqOf("name", "content", "defaultProfileId")),
  update_template: plain("template.updateTemplate", req("templateId", "content")),
  delete_template: plain("template.deleteTemplate", top("templateId"), NOTHING),
  create_agent_from_template: plain("template.createAgentFromTemplate", {
    send: (projectId: string, templateId: string, options: Args = {}) => ({
      request: { projectId, templateId, name: options.name ?? null, synchronized: options.synchronized ?? true },
    }),
    receive: ({ request: r }) => [r.projectId, r.templateId, { ...(r.name === null ? {} : { name: r.name }), synchronized: r.synchronized }],
  }),
  detect_agent_drift: plain("template.detectDrift", top("projectId")),
  sync_agent_with_template: plain("template.syncAgent", req("projectId", "agentId")),

  list_skills: plain("skill.listSkills", top("projectId", "scope")),
  create_skill: plain("skill.createSkill", reqOf("projectId", "name", "content", "scope")),
  update_skill: plain("skill.updateSkill", req("projectId", "scope", "skillId", "content")),
  delete_skill: plain("skill.deleteSkill", top("projectId", "scope", "skillId"), NOTHING),
  assign_skill_to_agent: plain("skill.assignSkill", req("projectId", "agentId", "skillId", "scope"), NOTHING),
  unassign_skill_from_agent: plain("skill.unassignSkill", req("projectId", "agentId", "skillId"), NOTHING),

  list_memories: plain("memory.listMemories", top("projectId")),
  get_memory: plain("memory.getMemory", top("projectId", "slug")),
  create_memory: plain("memory.createMemory", reqOf("projectId", "name", "description", "type", "content")),
  update_memory: plain("memory.updateMemory", req("projectId", "slug", "description", "type", "content")),
  delete_memory: plain("memory.deleteMemory", top("projectId", "slug"), NOTHING),
  read_memory_index: plain("memory.readIndex", top("projectId")),
  resolve_memory_links: plain("memory.resolveLinks", top("projectId", "slug")),
  recall_memory: plain("memory.recall", req("projectId", "text", "tokenBudget")),

  list_embedder_profiles: plain("embedder.listEmbedderProfiles", none),
  save_embedder_profile: plain("embedder.saveEmbedderProfile", req("profile")),
  delete_embedder_profile: plain("embedder.deleteEmbedderProfile", top("embedderId"), NOTHING),
  describe_embedder_engines: plain("embedder.describeEmbedderEngines", none),

  list_devices: plain("device.listDevices", none, member("devices")),
  create_pairing_code: plain("device.createPairingCode", none),
  rename_device: plain("device.renameDevice", req("deviceId", "name")),
  revoke_device: plain("device.revokeDevice", req("deviceId")),
  revoke_all_devices: plain("device.revokeAllDevices", none),

  get_project_permissions: plain("permission.getProjectPermissions", top("projectId"), PERMISSIONS),
  update_project_permissions: plain("permission.updateProjectPermissions", req("projectId", "permissions"), PERMISSIONS),
  update_agent_permissions: plain("permission.updateAgentPermissions", req("projectId", "agentId", "permissions"), PERMISSIONS),
  resolve_agent_permissions: plain("permission.resolveAgentPermissions", req("projectId", "agentId")),
  get_project_system_permissions: plain("permission.getProjectSystemPermissions", top("projectId"), SYSTEM_PERMISSIONS),
  update_project_system_permissions: plain("permission.updateProjectSystemPermissions", req("projectId", "permissions"), SYSTEM_PERMISSIONS),
  update_agent_system_permissions: plain("permission.updateAgentSystemPermissions", req("projectId", "agentId", "permissions"), SYSTEM_PERMISSIONS),
  resolve_agent_system_permissions: plain("permission.resolveAgentSystemPermissions", req("projectId", "agentId")),
  get_mcp_tool_permissions: plain("permission.getMcpToolPermissions", top("projectId"), MCP_PERMISSIONS),
  update_project_mcp_tool_permissions: plain("permission.updateProjectMcpToolPermissions", req("projectId", "policy"), MCP_PERMISSIONS),
  update_agent_mcp_tool_permissions: plain("permission.updateAgentMcpToolPermissions", req("projectId", "agentId", "policy"), MCP_PERMISSIONS),

  get_project_work_state: plain("workState.getProjectWorkState", top("projectId"), { read: normalizeWorkState }),
  cancel_background_task: plain("workState.cancelBackgroundTask", top("taskId"), NOTHING),
  retry_background_task: plain("workState.retryBackgroundTask", top("taskId"), NOTHING),

  read_conversation_page: plain(
    "conversation.readPage",
    {
      send: (projectId: string, conversationId: string, options: Args = {}) => {
        const request: Args = { projectId, conversationId };
        if (options.anchor !== undefined) request.anchor = options.anchor;
        request.direction = options.direction ?? "backward";
        if (options.limit !== undefined) request.limit = options.limit;
        return { request };
      },
      receive: (a) => {
        const { projectId, conversationId, ...options } = a.request;
        return [projectId, conversationId, options];
      },
    },
    { read: normalizeConversationPage },
  ),

  ticket_create: plain("ticket.create", reqWith("projectId")),
  ticket_read: plain("ticket.read", {
    send: (projectId: string, ref: string, includeCarnet = false) => ({ request: { projectId, ref, includeCarnet } }),
    receive: ({ request: r }) => [r.projectId, r.ref, r.includeCarnet],
  }),
  ticket_list: plain("ticket.list", {
    send: (projectId: string, query: R.TicketQuery) => ({
      request: { projectId, statuses: query.statuses ?? [], priorities: query.priorities ?? [], ...withoutLists(query) },
    }),
    receive: (a) => {
      const { projectId, ...query } = a.request;
      return [projectId, query];
    },
  }),
  ticket_update: plain("ticket.update", reqWith("projectId", "ref")),
  ticket_delete: plain("ticket.delete", req("projectId", "ref"), NOTHING),
  ticket_read_carnet: plain("ticket.readCarnet", req("projectId", "ref")),
  ticket_update_carnet: plain("ticket.updateCarnet", req("projectId", "ref", "carnet", "expectedVersion")),
  ticket_link: plain("ticket.link", req("projectId", "ref", "targetRef", "kind", "expectedVersion")),
  ticket_unlink: plain("ticket.unlink", req("projectId", "ref", "targetRef", "expectedVersion", "kind")),
  ticket_assign: plain("ticket.assign", req("projectId", "ref", "agentId", "assigned", "expectedVersion")),
  sprint_list: plain("ticket.listSprints", req("projectId"), member("items")),
  ticket_unassign_sprint: own("ticket.setTicketSprint", {
    send: (projectId: string, ref: string, _sprintId: null, expectedVersion: number) => ({ request: { projectId, ref, expectedVersion } }),
    receive: ({ request: r }) => [r.projectId, r.ref, null, r.expectedVersion],
  }),
  ticket_assign_sprint: own("ticket.setTicketSprint", req("projectId", "ref", "sprintId", "expectedVersion")),
  sprint_create: plain("ticket.createSprint", req("projectId", "name")),
  sprint_rename: plain("ticket.renameSprint", req("projectId", "sprintId", "name", "expectedVersion")),
  sprint_reorder: plain("ticket.reorderSprints", req("projectId", "orderedIds"), member("items")),
  sprint_delete: plain("ticket.deleteSprint", req("projectId", "sprintId"), NOTHING),
  open_ticket_chat: plain("ticket.openTicketChat", req("projectId", "issueRef", "profileId")),
  close_ticket_chat: plain("ticket.closeTicketChat", req("projectId", "issueRef", "sessionId?"), NOTHING),
  agent_send: stream("ticket.sendTicketChat", top("sessionId", "prompt")),

  open_view_window: plain("window.openViewWindow", top("panel"), NOTHING),
  close_view_window: plain("window.closeViewWindow", top("panel"), NOTHING),
  list_open_view_windows: plain("window.listOpenViewWindows", none),

  set_focused_project: plain("focusedProject.setFocusedProject", top("project"), NOTHING),
  get_focused_project: plain("focusedProject.getFocusedProject", none, { read: (r) => r ?? null }),

  plugin_list_plugins: plain("plugin.listPlugins", none),
  plugin_review_package: plain("plugin.reviewPackage", recordOf("input")("sourceKind", "path")),
  plugin_install_from_archive: plain("plugin.installFromArchive", top("path")),
  plugin_install_from_directory: plain("plugin.installFromDirectory", top("path")),
  plugin_set_enabled: plain("plugin.setEnabled", top("pluginId", "enabled")),
  plugin_uninstall: plain("plugin.uninstall", top("pluginId")),
  plugin_list_runtime_contributions: plain("plugin.listRuntimeContributions", none),
  plugin_open_plugins_folder: plain("plugin.openPluginsFolder", top("pluginId?"), NOTHING),
} satisfies Record<string, Command>;

export type CommandName = keyof typeof COMMANDS;

type PlainOp = { [C in CommandName]: (typeof COMMANDS)[C] extends Command<infer K, "plain"> ? K : never }[CommandName];
export type PlainCalls<G extends Group> = {
  [M in Member<G> as `${G}.${M}` extends PlainOp ? M : never]: GatewaySet[G][M];
};

/** The argument record of `command` for a call's arguments. */
export function commandArgs(command: CommandName, ...args: unknown[]): Args {
  return (COMMANDS[command] as Command).send(...args);
}

/** Every plain call of `group`, each invoking its command. */
export function commandCalls<G extends Group>(group: G, invoke: Invoke): PlainCalls<G> {
  const calls: Record<string, Fn> = {};
  for (const [command, c] of Object.entries(COMMANDS) as [string, Command][]) {
    if (c.kind !== "plain") continue;
    const [g, member] = c.op!.split(".") as [string, string];
    if (g !== group) continue;
    const read = c.read;
    calls[member] = read
      ? (...args) => invoke(command, c.send(...args)).then(read)
      : (...args) => invoke(command, c.send(...args));
  }
  return calls as PlainCalls<G>;
}
