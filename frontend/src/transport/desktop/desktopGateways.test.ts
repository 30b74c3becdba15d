import { describe, expect, it, vi } from "vitest";
import type { GatewaySet } from "../../gateways/gateways";
import type { AgentProfile, ModelServerConfigDto, ServerExposureSettingsDto } from "../../gateways/records";
import { MemoryBridge } from "../../test-support/memoryBridge";
import { createDesktopGateways } from "./desktopGateways";

const CHANNEL = expect.objectContaining({ onmessage: expect.any(Function) });
const P = "p1";
const A = "a1";
const sink = () => {};
const profile: AgentProfile = { id: "prof", name: "Claude" };
const config = { id: "ms1", port: 8080, args: [] } as unknown as ModelServerConfigDto;
const settings = { mode: "localOnly", autoStart: false, port: 17373, trustedProxies: [] } as ServerExposureSettingsDto;
const op = { type: "merge", container: "c1", keepIndex: 0 } as const;

// Answers for the commands whose result the gateway reads rather than passes on.
function bridgeWithAnswers() {
  return new MemoryBridge()
    .answer("open_terminal", { sessionId: "s1" })
    .answer("launch_agent", { sessionId: "s2" })
    .answer("reattach_terminal", { sessionId: "s1", scrollback: [104, 105] })
    .answer("list_resumable_agents", { resumable: [] })
    .answer("list_devices", { devices: [] })
    .answer("sprint_list", { items: [] })
    .answer("sprint_reorder", { items: [] });
}

type Row = [string, (g: GatewaySet) => Promise<unknown>, string, Record<string, unknown>];

const rows: Row[] = [
  ["system.health()", (g) => g.system.health(), "health", { request: null }],
  ["system.health(note)", (g) => g.system.health("ui-boot"), "health", { request: { note: "ui-boot" } }],
  ["system.confirmAppExit", (g) => g.system.confirmAppExit(), "confirm_app_exit", {}],
  ["terminal.openTerminal", (g) => g.terminal.openTerminal({ cwd: "/w", rows: 24, cols: 80, nodeId: "n" }, sink), "open_terminal", { request: { cwd: "/w", rows: 24, cols: 80 }, onOutput: CHANNEL }],
  ["terminal.reattach", (g) => g.terminal.reattach("s1", sink), "reattach_terminal", { sessionId: "s1", onOutput: CHANNEL }],
  ["terminal.closeTerminal", (g) => g.terminal.closeTerminal("s1"), "close_terminal", { sessionId: "s1" }],
  ["handle.write", async (g) => (await g.terminal.openTerminal({ cwd: "/", rows: 1, cols: 1 }, sink)).write(new Uint8Array([1, 255])), "write_terminal", { request: { sessionId: "s1", data: [1, 255] } }],
  ["handle.resize", async (g) => (await g.terminal.openTerminal({ cwd: "/", rows: 1, cols: 1 }, sink)).resize(30, 100), "resize_terminal", { request: { sessionId: "s1", rows: 30, cols: 100 } }],
  ["agent.listAgents", (g) => g.agent.listAgents(P), "list_agents", { projectId: P }],
  ["agent.listLiveAgents", (g) => g.agent.listLiveAgents(P), "list_live_agents", { projectId: P }],
  ["agent.listResumableAgents", (g) => g.agent.listResumableAgents(P), "list_resumable_agents", { projectId: P }],
  ["agent.attachLiveAgent", (g) => g.agent.attachLiveAgent(P, A, "n1"), "attach_live_agent", { request: { projectId: P, agentId: A, nodeId: "n1" } }],
  ["agent.stopLiveAgent", (g) => g.agent.stopLiveAgent(P, A), "stop_live_agent", { request: { projectId: P, agentId: A } }],
  ["agent.createAgent", (g) => g.agent.createAgent(P, { name: "n", profileId: "pr" }), "create_agent", { request: { projectId: P, name: "n", profileId: "pr", initialContent: null } }],
  ["agent.changeAgentProfile", (g) => g.agent.changeAgentProfile(P, A, "pr", 24, 80), "change_agent_profile", { request: { projectId: P, agentId: A, profileId: "pr", rows: 24, cols: 80 } }],
  ["agent.readContext", (g) => g.agent.readContext(P, A), "read_agent_context", { projectId: P, agentId: A }],
  ["agent.updateContext", (g) => g.agent.updateContext(P, A, "c"), "update_agent_context", { request: { projectId: P, agentId: A, content: "c" } }],
  ["agent.deleteAgent", (g) => g.agent.deleteAgent(P, A), "delete_agent", { projectId: P, agentId: A }],
  ["agent.launchAgent (bare)", (g) => g.agent.launchAgent(P, A, { rows: 24, cols: 80 }, sink), "launch_agent", { request: { projectId: P, agentId: A, rows: 24, cols: 80, conversationId: null, nodeId: null }, onOutput: CHANNEL }],
  ["agent.launchAgent (full)", (g) => g.agent.launchAgent(P, A, { rows: 2, cols: 3, conversationId: "c", nodeId: "n" }, sink), "launch_agent", { request: { projectId: P, agentId: A, rows: 2, cols: 3, conversationId: "c", nodeId: "n" }, onOutput: CHANNEL }],
  ["agent.reattach", (g) => g.agent.reattach("s1", sink), "reattach_terminal", { sessionId: "s1", onOutput: CHANNEL }],
  ["agent.inspectConversation", (g) => g.agent.inspectConversation(P, A, "c"), "inspect_conversation", { request: { projectId: P, agentId: A, conversationId: "c" } }],
  ["input.interrupt", (g) => g.input.interrupt(P, A), "interrupt_agent", { request: { projectId: P, agentId: A } }],
  ["input.delegationDelivered", (g) => g.input.delegationDelivered(P, A, "t"), "delegation_delivered", { request: { projectId: P, agentId: A, ticket: "t" } }],
  ["input.setFrontAttached", (g) => g.input.setFrontAttached(A, true), "set_front_attached", { request: { agentId: A, attached: true } }],
  ["input.cancelResume", (g) => g.input.cancelResume(A), "cancel_resume", { agentId: A }],
  ["input.setResumeAt", (g) => g.input.setResumeAt(A, 99), "set_resume_at", { agentId: A, resetsAtMs: 99 }],
  ["project.listProjects", (g) => g.project.listProjects(), "list_projects", {}],
  ["project.createProject", (g) => g.project.createProject("n", "/r"), "create_project", { request: { name: "n", root: "/r" } }],
  ["project.openProject", (g) => g.project.openProject(P), "open_project", { projectId: P }],
  ["project.closeProject", (g) => g.project.closeProject(P), "close_project", { projectId: P }],
  ["project.readProjectContext", (g) => g.project.readProjectContext(P), "read_project_context", { projectId: P }],
  ["project.updateProjectContext", (g) => g.project.updateProjectContext(P, "c"), "update_project_context", { request: { projectId: P, content: "c" } }],
  ["layout.loadLayout", (g) => g.layout.loadLayout(P, "l1"), "load_layout", { projectId: P, layoutId: "l1" }],
  ["layout.mutateLayout", (g) => g.layout.mutateLayout(P, op, "l1"), "mutate_layout", { projectId: P, layoutId: "l1", operation: op }],
  ["layout.listLayouts", (g) => g.layout.listLayouts(P), "list_layouts", { projectId: P }],
  ["layout.createLayout", (g) => g.layout.createLayout(P, "n", "gitGraph"), "create_layout", { request: { projectId: P, name: "n", kind: "gitGraph" } }],
  ["layout.renameLayout", (g) => g.layout.renameLayout(P, "l1", "n"), "rename_layout", { request: { projectId: P, layoutId: "l1", name: "n" } }],
  ["layout.deleteLayout", (g) => g.layout.deleteLayout(P, "l1"), "delete_layout", { request: { projectId: P, layoutId: "l1" } }],
  ["layout.setActiveLayout", (g) => g.layout.setActiveLayout(P, "l1"), "set_active_layout", { request: { projectId: P, layoutId: "l1" } }],
  ["git.status", (g) => g.git.status(P), "git_status", { projectId: P }],
  ["git.stage", (g) => g.git.stage(P, "a.txt"), "git_stage", { request: { projectId: P, path: "a.txt" } }],
  ["git.unstage", (g) => g.git.unstage(P, "a.txt"), "git_unstage", { request: { projectId: P, path: "a.txt" } }],
  ["git.commit", (g) => g.git.commit(P, "m"), "git_commit", { request: { projectId: P, message: "m" } }],
  ["git.branches", (g) => g.git.branches(P), "git_branches", { projectId: P }],
  ["git.checkout", (g) => g.git.checkout(P, "dev"), "git_checkout", { request: { projectId: P, branch: "dev" } }],
  ["git.log", (g) => g.git.log(P, 20), "git_log", { projectId: P, limit: 20 }],
  ["git.init", (g) => g.git.init(P), "git_init", { projectId: P }],
  ["git.graph", (g) => g.git.graph(P, 50), "git_graph", { projectId: P, limit: 50 }],
  ["profile.firstRunState", (g) => g.profile.firstRunState(), "first_run_state", {}],
  ["profile.referenceProfiles", (g) => g.profile.referenceProfiles(), "reference_profiles", {}],
  ["profile.detectProfiles", (g) => g.profile.detectProfiles([profile]), "detect_profiles", { request: { candidates: [profile] } }],
  ["profile.listProfiles", (g) => g.profile.listProfiles(), "list_profiles", {}],
  ["profile.saveProfile", (g) => g.profile.saveProfile(profile), "save_profile", { request: { profile } }],
  ["profile.deleteProfile", (g) => g.profile.deleteProfile("prof"), "delete_profile", { profileId: "prof" }],
  ["profile.configureProfiles", (g) => g.profile.configureProfiles([profile]), "configure_profiles", { request: { profiles: [profile] } }],
  ["profile.cloneOpenCodeProfileFromSeed", (g) => g.profile.cloneOpenCodeProfileFromSeed({ name: "oc" }), "clone_opencode_profile_from_seed", { request: { name: "oc", opencode: undefined } }],
  ["profile.listOpenCodeProviders", (g) => g.profile.listOpenCodeProviders(), "list_opencode_providers", {}],
  ["profile.saveOpenCodeProviderProfile", (g) => g.profile.saveOpenCodeProviderProfile({ profile, providerId: "x", model: "m", apiKey: "k", custom: null }), "save_opencode_provider_profile", { request: { profile, providerId: "x", model: "m", apiKey: "k", custom: null } }],
  ["profile.listCodexProviders", (g) => g.profile.listCodexProviders(), "list_codex_providers", {}],
  ["profile.saveCodexProviderProfile", (g) => g.profile.saveCodexProviderProfile({ profile, providerId: "x", model: "m", apiKey: "k", custom: { baseUrl: "u" } }), "save_codex_provider_profile", { request: { profile, providerId: "x", model: "m", apiKey: "k", custom: { baseUrl: "u" } } }],
  ["profile.listClaudeProviders", (g) => g.profile.listClaudeProviders(), "list_claude_providers", {}],
  ["profile.saveClaudeProviderProfile", (g) => g.profile.saveClaudeProviderProfile({ profile, providerId: "x", model: "m", apiKey: "k" }), "save_claude_provider_profile", { request: { profile, providerId: "x", model: "m", apiKey: "k" } }],
  ["modelServer.listModelServers", (g) => g.modelServer.listModelServers(), "list_model_servers", {}],
  ["modelServer.saveModelServer", (g) => g.modelServer.saveModelServer(config), "save_model_server", { request: { config } }],
  ["modelServer.deleteModelServer", (g) => g.modelServer.deleteModelServer("ms1"), "delete_model_server", { serverId: "ms1" }],
  ["modelServer.previewModelServerCommand", (g) => g.modelServer.previewModelServerCommand(config), "preview_model_server_command", { config }],
  ["desktopServer.getExposureSettings", (g) => g.desktopServer.getExposureSettings(), "get_server_exposure_settings", {}],
  ["desktopServer.saveExposureSettings", (g) => g.desktopServer.saveExposureSettings(settings), "save_server_exposure_settings", { settings }],
  ["desktopServer.previewExposure", (g) => g.desktopServer.previewExposure(settings), "preview_server_exposure_settings", { settings }],
  ["desktopServer.status", (g) => g.desktopServer.status(), "embedded_server_status", {}],
  ["desktopServer.start", (g) => g.desktopServer.start(), "embedded_server_start", {}],
  ["desktopServer.stop", (g) => g.desktopServer.stop(), "embedded_server_stop", {}],
  ["template.listTemplates", (g) => g.template.listTemplates(), "list_templates", {}],
  ["template.createTemplate", (g) => g.template.createTemplate({ name: "n", content: "c", defaultProfileId: "pr" }), "create_template", { request: { name: "n", content: "c", defaultProfileId: "pr" } }],
  ["template.updateTemplate", (g) => g.template.updateTemplate("t1", "c"), "update_template", { request: { templateId: "t1", content: "c" } }],
  ["template.deleteTemplate", (g) => g.template.deleteTemplate("t1"), "delete_template", { templateId: "t1" }],
  ["template.createAgentFromTemplate (defaults)", (g) => g.template.createAgentFromTemplate(P, "t1"), "create_agent_from_template", { request: { projectId: P, templateId: "t1", name: null, synchronized: true } }],
  ["template.createAgentFromTemplate (given)", (g) => g.template.createAgentFromTemplate(P, "t1", { name: "n", synchronized: false }), "create_agent_from_template", { request: { projectId: P, templateId: "t1", name: "n", synchronized: false } }],
  ["template.detectDrift", (g) => g.template.detectDrift(P), "detect_agent_drift", { projectId: P }],
  ["template.syncAgent", (g) => g.template.syncAgent(P, A), "sync_agent_with_template", { request: { projectId: P, agentId: A } }],
  ["skill.listSkills", (g) => g.skill.listSkills(P, "global"), "list_skills", { projectId: P, scope: "global" }],
  ["skill.createSkill", (g) => g.skill.createSkill({ projectId: P, name: "n", content: "c", scope: "project" }), "create_skill", { request: { projectId: P, name: "n", content: "c", scope: "project" } }],
  ["skill.updateSkill", (g) => g.skill.updateSkill(P, "project", "k1", "c"), "update_skill", { request: { projectId: P, scope: "project", skillId: "k1", content: "c" } }],
  ["skill.deleteSkill", (g) => g.skill.deleteSkill(P, "project", "k1"), "delete_skill", { projectId: P, scope: "project", skillId: "k1" }],
  ["skill.assignSkill", (g) => g.skill.assignSkill(P, A, "k1", "global"), "assign_skill_to_agent", { request: { projectId: P, agentId: A, skillId: "k1", scope: "global" } }],
  ["skill.unassignSkill", (g) => g.skill.unassignSkill(P, A, "k1"), "unassign_skill_from_agent", { request: { projectId: P, agentId: A, skillId: "k1" } }],
  ["memory.listMemories", (g) => g.memory.listMemories(P), "list_memories", { projectId: P }],
  ["memory.getMemory", (g) => g.memory.getMemory(P, "s"), "get_memory", { projectId: P, slug: "s" }],
  ["memory.createMemory", (g) => g.memory.createMemory({ projectId: P, name: "n", description: "d", type: "user", content: "c" }), "create_memory", { request: { projectId: P, name: "n", description: "d", type: "user", content: "c" } }],
  ["memory.updateMemory", (g) => g.memory.updateMemory(P, "s", "d", "feedback", "c"), "update_memory", { request: { projectId: P, slug: "s", description: "d", type: "feedback", content: "c" } }],
  ["memory.deleteMemory", (g) => g.memory.deleteMemory(P, "s"), "delete_memory", { projectId: P, slug: "s" }],
  ["memory.readIndex", (g) => g.memory.readIndex(P), "read_memory_index", { projectId: P }],
  ["memory.resolveLinks", (g) => g.memory.resolveLinks(P, "s"), "resolve_memory_links", { projectId: P, slug: "s" }],
  ["memory.recall", (g) => g.memory.recall(P, "q", 500), "recall_memory", { request: { projectId: P, text: "q", tokenBudget: 500 } }],
  ["embedder.listEmbedderProfiles", (g) => g.embedder.listEmbedderProfiles(), "list_embedder_profiles", {}],
  ["embedder.saveEmbedderProfile", (g) => g.embedder.saveEmbedderProfile({ id: "e", name: "n", strategy: "none", dimension: 0 }), "save_embedder_profile", { request: { profile: { id: "e", name: "n", strategy: "none", dimension: 0 } } }],
  ["embedder.deleteEmbedderProfile", (g) => g.embedder.deleteEmbedderProfile("e"), "delete_embedder_profile", { embedderId: "e" }],
  ["embedder.describeEmbedderEngines", (g) => g.embedder.describeEmbedderEngines(), "describe_embedder_engines", {}],
  ["device.listDevices", (g) => g.device.listDevices(), "list_devices", {}],
  ["device.createPairingCode", (g) => g.device.createPairingCode(), "create_pairing_code", {}],
  ["device.renameDevice", (g) => g.device.renameDevice("d1", "n"), "rename_device", { request: { deviceId: "d1", name: "n" } }],
  ["device.revokeDevice", (g) => g.device.revokeDevice("d1"), "revoke_device", { request: { deviceId: "d1" } }],
  ["device.revokeAllDevices", (g) => g.device.revokeAllDevices(), "revoke_all_devices", {}],
  ["permission.getProjectPermissions", (g) => g.permission.getProjectPermissions(P), "get_project_permissions", { projectId: P }],
  ["permission.updateProjectPermissions", (g) => g.permission.updateProjectPermissions(P, null), "update_project_permissions", { request: { projectId: P, permissions: null } }],
  ["permission.updateAgentPermissions", (g) => g.permission.updateAgentPermissions(P, A, { rules: [], fallback: "ask" }), "update_agent_permissions", { request: { projectId: P, agentId: A, permissions: { rules: [], fallback: "ask" } } }],
  ["permission.resolveAgentPermissions", (g) => g.permission.resolveAgentPermissions(P, A), "resolve_agent_permissions", { request: { projectId: P, agentId: A } }],
  ["permission.getProjectSystemPermissions", (g) => g.permission.getProjectSystemPermissions(P), "get_project_system_permissions", { projectId: P }],
  ["permission.updateProjectSystemPermissions", (g) => g.permission.updateProjectSystemPermissions(P, { network: "deny" }), "update_project_system_permissions", { request: { projectId: P, permissions: { network: "deny" } } }],
  ["permission.updateAgentSystemPermissions", (g) => g.permission.updateAgentSystemPermissions(P, A, null), "update_agent_system_permissions", { request: { projectId: P, agentId: A, permissions: null } }],
  ["permission.resolveAgentSystemPermissions", (g) => g.permission.resolveAgentSystemPermissions(P, A), "resolve_agent_system_permissions", { request: { projectId: P, agentId: A } }],
  ["permission.getMcpToolPermissions", (g) => g.permission.getMcpToolPermissions(P), "get_mcp_tool_permissions", { projectId: P }],
  ["permission.updateProjectMcpToolPermissions", (g) => g.permission.updateProjectMcpToolPermissions(P, { allowedTools: [] }), "update_project_mcp_tool_permissions", { request: { projectId: P, policy: { allowedTools: [] } } }],
  ["permission.updateAgentMcpToolPermissions", (g) => g.permission.updateAgentMcpToolPermissions(P, A, null), "update_agent_mcp_tool_permissions", { request: { projectId: P, agentId: A, policy: null } }],
  ["workState.getProjectWorkState", (g) => g.workState.getProjectWorkState(P), "get_project_work_state", { projectId: P }],
  ["workState.cancelBackgroundTask", (g) => g.workState.cancelBackgroundTask("t"), "cancel_background_task", { taskId: "t" }],
  ["workState.retryBackgroundTask", (g) => g.workState.retryBackgroundTask("t"), "retry_background_task", { taskId: "t" }],
  ["conversation.readPage (bare)", (g) => g.conversation.readPage(P, "c"), "read_conversation_page", { request: { projectId: P, conversationId: "c", direction: "backward" } }],
  ["conversation.readPage (full)", (g) => g.conversation.readPage(P, "c", { anchor: "t9", direction: "forward", limit: 10 }), "read_conversation_page", { request: { projectId: P, conversationId: "c", anchor: "t9", direction: "forward", limit: 10 } }],
  ["ticket.create", (g) => g.ticket.create(P, { title: "T", priority: "high" }), "ticket_create", { request: { projectId: P, title: "T", priority: "high" } }],
  ["ticket.read", (g) => g.ticket.read(P, "#1"), "ticket_read", { request: { projectId: P, ref: "#1", includeCarnet: false } }],
  ["ticket.list", (g) => g.ticket.list(P, { text: "x", limit: 5 }), "ticket_list", { request: { projectId: P, statuses: [], priorities: [], text: "x", limit: 5 } }],
  ["ticket.update", (g) => g.ticket.update(P, "#1", { status: "QA", expectedVersion: 3 }), "ticket_update", { request: { projectId: P, ref: "#1", status: "QA", expectedVersion: 3 } }],
  ["ticket.delete", (g) => g.ticket.delete(P, "#1"), "ticket_delete", { request: { projectId: P, ref: "#1" } }],
  ["ticket.readCarnet", (g) => g.ticket.readCarnet(P, "#1"), "ticket_read_carnet", { request: { projectId: P, ref: "#1" } }],
  ["ticket.updateCarnet", (g) => g.ticket.updateCarnet(P, "#1", "n", 2), "ticket_update_carnet", { request: { projectId: P, ref: "#1", carnet: "n", expectedVersion: 2 } }],
  ["ticket.link", (g) => g.ticket.link(P, "#1", "#2", "blocks", 2), "ticket_link", { request: { projectId: P, ref: "#1", targetRef: "#2", kind: "blocks", expectedVersion: 2 } }],
  ["ticket.unlink", (g) => g.ticket.unlink(P, "#1", "#2", 2, "blocks"), "ticket_unlink", { request: { projectId: P, ref: "#1", targetRef: "#2", expectedVersion: 2, kind: "blocks" } }],
  ["ticket.assign", (g) => g.ticket.assign(P, "#1", A, true, 2), "ticket_assign", { request: { projectId: P, ref: "#1", agentId: A, assigned: true, expectedVersion: 2 } }],
  ["ticket.listSprints", (g) => g.ticket.listSprints(P), "sprint_list", { request: { projectId: P } }],
  ["ticket.setTicketSprint (null)", (g) => g.ticket.setTicketSprint(P, "#1", null, 2), "ticket_unassign_sprint", { request: { projectId: P, ref: "#1", expectedVersion: 2 } }],
  ["ticket.setTicketSprint (id)", (g) => g.ticket.setTicketSprint(P, "#1", "sp", 2), "ticket_assign_sprint", { request: { projectId: P, ref: "#1", sprintId: "sp", expectedVersion: 2 } }],
  ["ticket.createSprint", (g) => g.ticket.createSprint(P, "S"), "sprint_create", { request: { projectId: P, name: "S" } }],
  ["ticket.renameSprint", (g) => g.ticket.renameSprint(P, "sp", "S", 4), "sprint_rename", { request: { projectId: P, sprintId: "sp", name: "S", expectedVersion: 4 } }],
  ["ticket.reorderSprints", (g) => g.ticket.reorderSprints(P, ["b", "a"]), "sprint_reorder", { request: { projectId: P, orderedIds: ["b", "a"] } }],
  ["ticket.deleteSprint", (g) => g.ticket.deleteSprint(P, "sp"), "sprint_delete", { request: { projectId: P, sprintId: "sp" } }],
  ["ticket.openTicketChat", (g) => g.ticket.openTicketChat(P, "#1", "prof"), "open_ticket_chat", { request: { projectId: P, issueRef: "#1", profileId: "prof" } }],
  ["ticket.closeTicketChat", (g) => g.ticket.closeTicketChat(P, "#1"), "close_ticket_chat", { request: { projectId: P, issueRef: "#1" } }],
  ["ticket.sendTicketChat", (g) => g.ticket.sendTicketChat("s9", "hi", () => {}), "agent_send", { sessionId: "s9", prompt: "hi", onReply: CHANNEL }],
  ["window.openViewWindow", (g) => g.window.openViewWindow("git"), "open_view_window", { panel: "git" }],
  ["window.closeViewWindow", (g) => g.window.closeViewWindow("git"), "close_view_window", { panel: "git" }],
  ["window.listOpenViewWindows", (g) => g.window.listOpenViewWindows(), "list_open_view_windows", {}],
  ["focusedProject.setFocusedProject", (g) => g.focusedProject.setFocusedProject({ id: P, name: "n", root: "/r" }), "set_focused_project", { project: { id: P, name: "n", root: "/r" } }],
  ["focusedProject.setFocusedProject(null)", (g) => g.focusedProject.setFocusedProject(null), "set_focused_project", { project: null }],
  ["focusedProject.getFocusedProject", (g) => g.focusedProject.getFocusedProject(), "get_focused_project", {}],
  ["plugin.listPlugins", (g) => g.plugin.listPlugins(), "plugin_list_plugins", {}],
  ["plugin.reviewPackage", (g) => g.plugin.reviewPackage({ sourceKind: "archive", path: "/x.zip" }), "plugin_review_package", { request: { sourceKind: "archive", path: "/x.zip" } }],
  ["plugin.installFromArchive", (g) => g.plugin.installFromArchive("/x.zip"), "plugin_install_from_archive", { path: "/x.zip" }],
  ["plugin.installFromDirectory", (g) => g.plugin.installFromDirectory("/x"), "plugin_install_from_directory", { path: "/x" }],
  ["plugin.setEnabled", (g) => g.plugin.setEnabled("pl", false), "plugin_set_enabled", { pluginId: "pl", enabled: false }],
  ["plugin.uninstall", (g) => g.plugin.uninstall("pl"), "plugin_uninstall", { pluginId: "pl" }],
  ["plugin.listRuntimeContributions", (g) => g.plugin.listRuntimeContributions(), "plugin_list_runtime_contributions", {}],
  ["plugin.openPluginsFolder()", (g) => g.plugin.openPluginsFolder(), "plugin_open_plugins_folder", { pluginId: null }],
  ["plugin.openPluginsFolder(id)", (g) => g.plugin.openPluginsFolder("pl"), "plugin_open_plugins_folder", { pluginId: "pl" }],
];

describe("desktop transport: gateway call to command", () => {
  it("covers the 148 commands", () => {
    expect(new Set(rows.map((r) => r[2])).size).toBe(148);
  });

  it.each(rows)("%s", async (_label, callIt, command, args) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const bridge = bridgeWithAnswers();
    await callIt(createDesktopGateways(bridge));
    expect(bridge.invocations.at(-1)).toStrictEqual({ command, args });
  });
});
