// Desktop transport: each gateway operation is one IPC command of the window
// shell. Structured inputs travel as `request`, scalars as top-level keys.
import type * as G from "../../gateways/gateways";
import type * as R from "../../gateways/records";
import { gatewayError } from "../../gateways/errors";
import { normalizeConversationPage, normalizeWorkState } from "../../readers/normalize";
import { createUiPreferences } from "../../readers/uiPreferences";
import type { BridgeChannel, ShellBridge } from "./shellBridge";
import { attachOutput, bytesFromChannel, createIpcTerminalHandle } from "./terminalHandle";

const STATUS_POLL_MS = 2000;

export function createDesktopGateways(bridge: ShellBridge): G.GatewaySet {
  const call = <T = unknown>(command: string, args: Record<string, unknown> = {}) => bridge.invoke<T>(command, args);
  const nothing = async (command: string, args: Record<string, unknown> = {}) => {
    await call(command, args);
  };
  const listen = <T>(event: string, handler: (payload: T) => void) => bridge.listen<T>(event, handler);
  const onePath = (result: string | string[] | null) => (typeof result === "string" ? result : null);

  const outputChannel = (onData: G.OutputSink) => {
    const channel = bridge.channel<number[]>();
    attachOutput(channel, onData);
    return channel;
  };

  const reattach = async (sessionId: string, onData: G.OutputSink): Promise<G.Reattached> => {
    const channel = outputChannel(onData);
    const result = await call<R.ReattachTerminalDto>("reattach_terminal", { sessionId, onOutput: channel });
    return {
      handle: createIpcTerminalHandle(bridge, result.sessionId, channel),
      scrollback: bytesFromChannel(result.scrollback ?? []),
    };
  };

  const inputLogged = async (step: string, args: Record<string, unknown>, command: string) => {
    console.info("[input-gateway]", `${step}:start`, args);
    await call(command, { request: args });
    console.info("[input-gateway]", `${step}:ok`, args);
  };

  const system: G.SystemGateway = {
    health: (note) => call("health", { request: note === undefined ? null : { note } }),
    onDomainEvent: (handler) => listen("domain://event", handler),
    pickFolder: async () => onePath(await bridge.openDialog({ directory: true, multiple: false })),
    pickArchiveFile: async () =>
      onePath(
        await bridge.openDialog({
          directory: false,
          multiple: false,
          filters: [{ name: "Plugin archive", extensions: ["kavoplug", "zip", "vsix"] }],
        }),
      ),
    onAppExitWorkGuard: (handler) => listen("app-exit-work-guard", handler),
    confirmAppExit: () => nothing("confirm_app_exit"),
  };

  const terminal: G.TerminalGateway = {
    openTerminal: async ({ cwd, rows, cols }, onData) => {
      const channel = outputChannel(onData);
      const result = await call<R.TerminalSessionDto>("open_terminal", {
        request: { cwd, rows, cols },
        onOutput: channel,
      });
      return createIpcTerminalHandle(bridge, result.sessionId, channel);
    },
    reattach,
    closeTerminal: (sessionId) => nothing("close_terminal", { sessionId }),
  };

  const agent: G.AgentGateway = {
    listAgents: (projectId) => call("list_agents", { projectId }),
    listLiveAgents: (projectId) => call("list_live_agents", { projectId }),
    listResumableAgents: async (projectId) =>
      (await call<R.ResumableAgentListDto>("list_resumable_agents", { projectId })).resumable,
    attachLiveAgent: (projectId, agentId, nodeId) =>
      call("attach_live_agent", { request: { projectId, agentId, nodeId } }),
    stopLiveAgent: (projectId, agentId) => call("stop_live_agent", { request: { projectId, agentId } }),
    createAgent: (projectId, { name, profileId, initialContent }) =>
      call("create_agent", { request: { projectId, name, profileId, initialContent: initialContent ?? null } }),
    changeAgentProfile: (projectId, agentId, profileId, rows, cols) =>
      call("change_agent_profile", { request: { projectId, agentId, profileId, rows, cols } }),
    readContext: (projectId, agentId) => call("read_agent_context", { projectId, agentId }),
    updateContext: (projectId, agentId, content) =>
      nothing("update_agent_context", { request: { projectId, agentId, content } }),
    deleteAgent: (projectId, agentId) => nothing("delete_agent", { projectId, agentId }),
    launchAgent: async (projectId, agentId, options, onData) => {
      const channel = outputChannel(onData);
      const result = await call<R.TerminalSessionDto>("launch_agent", {
        request: {
          projectId,
          agentId,
          rows: options.rows,
          cols: options.cols,
          conversationId: options.conversationId ?? null,
          nodeId: options.nodeId ?? null,
        },
        onOutput: channel,
      });
      return createIpcTerminalHandle(bridge, result.sessionId, channel, result.assignedConversationId || undefined);
    },
    reattach,
    inspectConversation: (projectId, agentId, conversationId) =>
      call("inspect_conversation", { request: { projectId, agentId, conversationId } }),
  };

  const input: G.InputGateway = {
    interrupt: (projectId, agentId) => nothing("interrupt_agent", { request: { projectId, agentId } }),
    delegationDelivered: (projectId, agentId, ticket) =>
      inputLogged("delegationDelivered", { projectId, agentId, ticket }, "delegation_delivered"),
    setFrontAttached: (agentId, attached) =>
      inputLogged("setFrontAttached", { agentId, attached }, "set_front_attached"),
    cancelResume: (agentId) => call("cancel_resume", { agentId }),
    setResumeAt: (agentId, resetsAtMs) => nothing("set_resume_at", { agentId, resetsAtMs }),
  };

  const project: G.ProjectGateway = {
    listProjects: () => call("list_projects"),
    createProject: (name, root) => call("create_project", { request: { name, root } }),
    openProject: (projectId) => call("open_project", { projectId }),
    closeProject: (projectId) => nothing("close_project", { projectId }),
    readProjectContext: (projectId) => call("read_project_context", { projectId }),
    updateProjectContext: (projectId, content) =>
      nothing("update_project_context", { request: { projectId, content } }),
  };

  const layout: G.LayoutGateway = {
    loadLayout: (projectId, layoutId) => call("load_layout", { projectId, layoutId: layoutId ?? null }),
    mutateLayout: (projectId, operation, layoutId) => call("mutate_layout", { projectId, layoutId: layoutId ?? null, operation }),
    listLayouts: (projectId) => call("list_layouts", { projectId }),
    createLayout: (projectId, name, kind) => call("create_layout", { request: { projectId, name, kind } }),
    renameLayout: (projectId, layoutId, name) => call("rename_layout", { request: { projectId, layoutId, name } }),
    deleteLayout: (projectId, layoutId) => call("delete_layout", { request: { projectId, layoutId } }),
    setActiveLayout: (projectId, layoutId) => call("set_active_layout", { request: { projectId, layoutId } }),
  };

  const git: G.GitGateway = {
    status: (projectId) => call("git_status", { projectId }),
    stage: (projectId, path) => nothing("git_stage", { request: { projectId, path } }),
    unstage: (projectId, path) => nothing("git_unstage", { request: { projectId, path } }),
    commit: (projectId, message) => call("git_commit", { request: { projectId, message } }),
    branches: (projectId) => call("git_branches", { projectId }),
    checkout: (projectId, branch, create) =>
      nothing("git_checkout", { request: create ? { projectId, branch, create } : { projectId, branch } }),
    log: (projectId, limit) => call("git_log", { projectId, limit }),
    init: (projectId) => nothing("git_init", { projectId }),
    graph: (projectId, limit) => call("git_graph", { projectId, limit }),
  };

  const remote: G.RemoteGateway = {
    connect: () =>
      Promise.reject(
        gatewayError("NOT_IMPLEMENTED", "RemoteGateway.connect is not implemented yet (the desktop has no remote link)"),
      ),
  };

  const profile: G.ProfileGateway = {
    firstRunState: () => call("first_run_state"),
    referenceProfiles: () => call("reference_profiles"),
    detectProfiles: (candidates) => call("detect_profiles", { request: { candidates } }),
    listProfiles: () => call("list_profiles"),
    saveProfile: (p) => call("save_profile", { request: { profile: p } }),
    deleteProfile: (profileId) => nothing("delete_profile", { profileId }),
    configureProfiles: (profiles) => call("configure_profiles", { request: { profiles } }),
    cloneOpenCodeProfileFromSeed: ({ name, opencode }) =>
      call("clone_opencode_profile_from_seed", { request: { name, opencode } }),
    listOpenCodeProviders: () => call("list_opencode_providers"),
    saveOpenCodeProviderProfile: ({ profile: p, providerId, model, apiKey, custom }) =>
      call("save_opencode_provider_profile", { request: { profile: p, providerId, model, apiKey, custom } }),
    listCodexProviders: () => call("list_codex_providers"),
    saveCodexProviderProfile: ({ profile: p, providerId, model, apiKey, custom }) =>
      call("save_codex_provider_profile", { request: { profile: p, providerId, model, apiKey, custom } }),
    listClaudeProviders: () => call("list_claude_providers"),
    saveClaudeProviderProfile: ({ profile: p, providerId, model, apiKey }) =>
      call("save_claude_provider_profile", { request: { profile: p, providerId, model, apiKey } }),
  };

  const modelServer: G.ModelServerGateway = {
    listModelServers: () => call("list_model_servers"),
    saveModelServer: (config) => call("save_model_server", { request: { config } }),
    deleteModelServer: (serverId) => nothing("delete_model_server", { serverId }),
    previewModelServerCommand: (config) => call("preview_model_server_command", { config }),
  };

  const desktopServer: G.DesktopServerGateway = {
    getExposureSettings: () => call("get_server_exposure_settings"),
    saveExposureSettings: (settings) => nothing("save_server_exposure_settings", { settings }),
    previewExposure: (settings) => call("preview_server_exposure_settings", { settings }),
    status: () => call("embedded_server_status"),
    start: () => call("embedded_server_start"),
    stop: () => call("embedded_server_stop"),
    onStatusChanged: async (handler) => {
      let live = true;
      const timer = setInterval(() => {
        call<R.EmbeddedServerStatusDto>("embedded_server_status").then(
          (status) => {
            if (live) handler(status);
          },
          () => {},
        );
      }, STATUS_POLL_MS);
      return () => {
        live = false;
        clearInterval(timer);
      };
    },
  };

  const template: G.TemplateGateway = {
    listTemplates: () => call("list_templates"),
    createTemplate: ({ name, content, defaultProfileId }) =>
      call("create_template", { request: { name, content, defaultProfileId } }),
    updateTemplate: (templateId, content) => call("update_template", { request: { templateId, content } }),
    deleteTemplate: (templateId) => nothing("delete_template", { templateId }),
    createAgentFromTemplate: (projectId, templateId, options = {}) =>
      call("create_agent_from_template", {
        request: { projectId, templateId, name: options.name ?? null, synchronized: options.synchronized ?? true },
      }),
    detectDrift: (projectId) => call("detect_agent_drift", { projectId }),
    syncAgent: (projectId, agentId) => call("sync_agent_with_template", { request: { projectId, agentId } }),
  };

  const skill: G.SkillGateway = {
    listSkills: (projectId, scope) => call("list_skills", { projectId, scope }),
    createSkill: ({ projectId, name, content, scope }) =>
      call("create_skill", { request: { projectId, name, content, scope } }),
    updateSkill: (projectId, scope, skillId, content) =>
      call("update_skill", { request: { projectId, scope, skillId, content } }),
    deleteSkill: (projectId, scope, skillId) => nothing("delete_skill", { projectId, scope, skillId }),
    assignSkill: (projectId, agentId, skillId, scope) =>
      nothing("assign_skill_to_agent", { request: { projectId, agentId, skillId, scope } }),
    unassignSkill: (projectId, agentId, skillId) =>
      nothing("unassign_skill_from_agent", { request: { projectId, agentId, skillId } }),
  };

  const memory: G.MemoryGateway = {
    listMemories: (projectId) => call("list_memories", { projectId }),
    getMemory: (projectId, slug) => call("get_memory", { projectId, slug }),
    createMemory: ({ projectId, name, description, type, content }) =>
      call("create_memory", { request: { projectId, name, description, type, content } }),
    updateMemory: (projectId, slug, description, type, content) =>
      call("update_memory", { request: { projectId, slug, description, type, content } }),
    deleteMemory: (projectId, slug) => nothing("delete_memory", { projectId, slug }),
    readIndex: (projectId) => call("read_memory_index", { projectId }),
    resolveLinks: (projectId, slug) => call("resolve_memory_links", { projectId, slug }),
    recall: (projectId, text, tokenBudget) => call("recall_memory", { request: { projectId, text, tokenBudget } }),
  };

  const embedder: G.EmbedderGateway = {
    listEmbedderProfiles: () => call("list_embedder_profiles"),
    saveEmbedderProfile: (p) => call("save_embedder_profile", { request: { profile: p } }),
    deleteEmbedderProfile: (embedderId) => nothing("delete_embedder_profile", { embedderId }),
    describeEmbedderEngines: () => call("describe_embedder_engines"),
  };

  const device: G.DeviceGateway = {
    listDevices: async () => (await call<R.DeviceListDto>("list_devices")).devices,
    createPairingCode: () => call("create_pairing_code"),
    renameDevice: (deviceId, name) => call("rename_device", { request: { deviceId, name } }),
    revokeDevice: (deviceId) => call("revoke_device", { request: { deviceId } }),
    revokeAllDevices: () => call("revoke_all_devices"),
  };

  // The core leaves out the members at their defaults: no project set, no overrides.
  const withDefaults =
    <D extends { agents: unknown[] }, K extends keyof D>(member: K) =>
    (d: D): D => (d ? { ...d, [member]: d[member] ?? null, agents: d.agents ?? [] } : d);
  const permissionsDoc = withDefaults<R.ProjectPermissionsDto, "projectDefaults">("projectDefaults");
  const systemDoc = withDefaults<R.ProjectSystemPermissionsDto, "projectDefault">("projectDefault");
  const mcpDoc = withDefaults<R.McpToolPermissionsDto, "projectDefault">("projectDefault");

  const permission: G.PermissionGateway = {
    getProjectPermissions: (projectId) => call<R.ProjectPermissionsDto>("get_project_permissions", { projectId }).then(permissionsDoc),
    updateProjectPermissions: (projectId, permissions) =>
      call<R.ProjectPermissionsDto>("update_project_permissions", { request: { projectId, permissions } }).then(permissionsDoc),
    updateAgentPermissions: (projectId, agentId, permissions) =>
      call<R.ProjectPermissionsDto>("update_agent_permissions", { request: { projectId, agentId, permissions } }).then(permissionsDoc),
    resolveAgentPermissions: (projectId, agentId) =>
      call("resolve_agent_permissions", { request: { projectId, agentId } }),
    getProjectSystemPermissions: (projectId) => call<R.ProjectSystemPermissionsDto>("get_project_system_permissions", { projectId }).then(systemDoc),
    updateProjectSystemPermissions: (projectId, permissions) =>
      call<R.ProjectSystemPermissionsDto>("update_project_system_permissions", { request: { projectId, permissions } }).then(systemDoc),
    updateAgentSystemPermissions: (projectId, agentId, permissions) =>
      call<R.ProjectSystemPermissionsDto>("update_agent_system_permissions", { request: { projectId, agentId, permissions } }).then(systemDoc),
    resolveAgentSystemPermissions: (projectId, agentId) =>
      call("resolve_agent_system_permissions", { request: { projectId, agentId } }),
    getMcpToolPermissions: (projectId) => call<R.McpToolPermissionsDto>("get_mcp_tool_permissions", { projectId }).then(mcpDoc),
    updateProjectMcpToolPermissions: (projectId, policy) =>
      call<R.McpToolPermissionsDto>("update_project_mcp_tool_permissions", { request: { projectId, policy } }).then(mcpDoc),
    updateAgentMcpToolPermissions: (projectId, agentId, policy) =>
      call<R.McpToolPermissionsDto>("update_agent_mcp_tool_permissions", { request: { projectId, agentId, policy } }).then(mcpDoc),
  };

  const workState: G.WorkStateGateway = {
    getProjectWorkState: async (projectId) => normalizeWorkState(await call("get_project_work_state", { projectId })),
    cancelBackgroundTask: (taskId) => nothing("cancel_background_task", { taskId }),
    retryBackgroundTask: (taskId) => nothing("retry_background_task", { taskId }),
  };

  const conversation: G.ConversationGateway = {
    readPage: async (projectId, conversationId, options = {}) => {
      const request: Record<string, unknown> = { projectId, conversationId };
      if (options.anchor !== undefined) request.anchor = options.anchor;
      request.direction = options.direction ?? "backward";
      if (options.limit !== undefined) request.limit = options.limit;
      return normalizeConversationPage(await call("read_conversation_page", { request }));
    },
  };

  const ticket: G.TicketGateway = {
    create: (projectId, fields) => call("ticket_create", { request: { projectId, ...fields } }),
    read: (projectId, ref, includeCarnet = false) => call("ticket_read", { request: { projectId, ref, includeCarnet } }),
    list: (projectId, query) =>
      call("ticket_list", {
        request: { projectId, statuses: query.statuses ?? [], priorities: query.priorities ?? [], ...withoutLists(query) },
      }),
    update: (projectId, ref, fields) => call("ticket_update", { request: { projectId, ref, ...fields } }),
    delete: (projectId, ref) => nothing("ticket_delete", { request: { projectId, ref } }),
    readCarnet: (projectId, ref) => call("ticket_read_carnet", { request: { projectId, ref } }),
    updateCarnet: (projectId, ref, carnet, expectedVersion) =>
      call("ticket_update_carnet", { request: { projectId, ref, carnet, expectedVersion } }),
    link: (projectId, ref, targetRef, kind, expectedVersion) =>
      call("ticket_link", { request: { projectId, ref, targetRef, kind, expectedVersion } }),
    unlink: (projectId, ref, targetRef, expectedVersion, kind) =>
      call("ticket_unlink", { request: { projectId, ref, targetRef, expectedVersion, kind } }),
    assign: (projectId, ref, agentId, assigned, expectedVersion) =>
      call("ticket_assign", { request: { projectId, ref, agentId, assigned, expectedVersion } }),
    listSprints: async (projectId) => (await call<R.SprintListDto>("sprint_list", { request: { projectId } })).items,
    setTicketSprint: (projectId, ref, sprintId, expectedVersion) =>
      sprintId === null
        ? call("ticket_unassign_sprint", { request: { projectId, ref, expectedVersion } })
        : call("ticket_assign_sprint", { request: { projectId, ref, sprintId, expectedVersion } }),
    createSprint: (projectId, name) => call("sprint_create", { request: { projectId, name } }),
    renameSprint: (projectId, sprintId, name, expectedVersion) =>
      call("sprint_rename", { request: { projectId, sprintId, name, expectedVersion } }),
    reorderSprints: async (projectId, orderedIds) =>
      (await call<R.SprintListDto>("sprint_reorder", { request: { projectId, orderedIds } })).items,
    deleteSprint: (projectId, sprintId) => nothing("sprint_delete", { request: { projectId, sprintId } }),
    openTicketChat: (projectId, issueRef, profileId) =>
      call("open_ticket_chat", { request: { projectId, issueRef, profileId } }),
    closeTicketChat: (projectId, issueRef) => nothing("close_ticket_chat", { request: { projectId, issueRef } }),
    sendTicketChat: async (sessionId, prompt, onChunk) => {
      const onReply: BridgeChannel<R.ReplyChunk> = bridge.channel<R.ReplyChunk>();
      onReply.onmessage = onChunk;
      await call("agent_send", { sessionId, prompt, onReply });
    },
  };

  const window: G.WindowGateway = {
    openViewWindow: (panel) => nothing("open_view_window", { panel }),
    closeViewWindow: (panel) => nothing("close_view_window", { panel }),
    listOpenViewWindows: () => call("list_open_view_windows"),
    onViewWindowClosed: (handler) =>
      listen<R.ViewWindowLifecycleDto>("view-window://lifecycle", (payload) => {
        if (payload?.kind === "closed") handler({ panel: payload.panel });
      }),
  };

  const focusedProject: G.FocusedProjectGateway = {
    setFocusedProject: (p) => nothing("set_focused_project", { project: p }),
    getFocusedProject: async () => (await call<R.FocusedProject | null | undefined>("get_focused_project")) ?? null,
    onFocusedProjectChanged: (handler) =>
      listen<{ project?: R.FocusedProject | null } | null>("focused-project://changed", (payload) =>
        handler(payload?.project ?? null),
      ),
  };

  const plugin: G.PluginGateway = {
    listPlugins: () => call("plugin_list_plugins"),
    reviewPackage: ({ sourceKind, path }) => call("plugin_review_package", { request: { sourceKind, path } }),
    installFromArchive: (path) => call("plugin_install_from_archive", { path }),
    installFromDirectory: (path) => call("plugin_install_from_directory", { path }),
    setEnabled: (pluginId, enabled) => call("plugin_set_enabled", { pluginId, enabled }),
    uninstall: (pluginId) => call("plugin_uninstall", { pluginId }),
    listRuntimeContributions: () => call("plugin_list_runtime_contributions"),
    openPluginsFolder: (pluginId) => nothing("plugin_open_plugins_folder", { pluginId: pluginId ?? null }),
  };

  return {
    system,
    agent,
    input,
    terminal,
    project,
    layout,
    git,
    remote,
    profile,
    modelServer,
    desktopServer,
    template,
    skill,
    memory,
    embedder,
    device,
    permission,
    workState,
    conversation,
    ticket,
    window,
    focusedProject,
    uiPreferences: createUiPreferences(),
    plugin,
  };
}

function withoutLists(query: R.TicketQuery): Omit<R.TicketQuery, "statuses" | "priorities"> {
  const { statuses: _s, priorities: _p, ...rest } = query;
  return rest;
}
