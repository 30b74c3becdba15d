// The typed boundary between views and the backend. Views only ever see these
// interfaces; which transport sits behind them is fixed when the client is built.
import type * as R from "./records";

export type Unsubscribe = () => void;
export type Subscription = Promise<Unsubscribe>;
/** A promise answered settles once the view has taken the bytes in; any other answer means at once. */
export type OutputSink = (bytes: Uint8Array) => unknown;

export interface TerminalHandle {
  readonly sessionId: string;
  readonly assignedConversationId?: string;
  write(bytes: Uint8Array): Promise<void>;
  resize(rows: number, cols: number): Promise<void>;
  /** Stops delivering output to this client; the session keeps running. */
  detach(): void;
  close(): Promise<void>;
}

export interface Reattached {
  handle: TerminalHandle;
  scrollback: Uint8Array;
  /** The sizes `scrollback` was written at (see replay.ts); none when unknown. */
  sizes?: R.ScrollbackSizeDto[];
}

export interface OpenTerminalRequest {
  cwd: string;
  rows: number;
  cols: number;
  nodeId?: string;
}

export interface LaunchOptions {
  rows: number;
  cols: number;
  conversationId?: string;
  nodeId?: string;
}

export interface SystemGateway {
  health(note?: string): Promise<R.HealthResponseDto>;
  onDomainEvent(handler: (event: R.DomainEventDto) => void): Subscription;
  pickFolder(): Promise<string | null>;
  pickArchiveFile(): Promise<string | null>;
  onAppExitWorkGuard(handler: (state: R.AppExitWorkGuardStateDto) => void): Subscription;
  confirmAppExit(): Promise<void>;
}

export interface AgentGateway {
  listAgents(projectId: string): Promise<R.AgentDto[]>;
  listLiveAgents(projectId: string): Promise<R.LiveAgentDto[]>;
  listResumableAgents(projectId: string): Promise<R.ResumableAgentDto[]>;
  attachLiveAgent(projectId: string, agentId: string, nodeId: string): Promise<R.AttachLiveAgentResponseDto>;
  stopLiveAgent(projectId: string, agentId: string): Promise<R.StopLiveAgentResponseDto>;
  createAgent(
    projectId: string,
    input: { name: string; profileId: string; initialContent?: string | null },
  ): Promise<R.AgentDto>;
  changeAgentProfile(
    projectId: string,
    agentId: string,
    profileId: string,
    rows: number,
    cols: number,
  ): Promise<R.ChangeAgentProfileDto>;
  readContext(projectId: string, agentId: string): Promise<string>;
  updateContext(projectId: string, agentId: string, content: string): Promise<void>;
  deleteAgent(projectId: string, agentId: string): Promise<void>;
  launchAgent(projectId: string, agentId: string, options: LaunchOptions, onData: OutputSink): Promise<TerminalHandle>;
  reattach(sessionId: string, onData: OutputSink): Promise<Reattached>;
  inspectConversation(projectId: string, agentId: string, conversationId: string): Promise<R.InspectConversationDto>;
}

export interface InputGateway {
  interrupt(projectId: string, agentId: string): Promise<void>;
  delegationDelivered(projectId: string, agentId: string, ticket: string): Promise<void>;
  setFrontAttached(agentId: string, attached: boolean): Promise<void>;
  cancelResume(agentId: string): Promise<boolean>;
  setResumeAt(agentId: string, resetsAtMs: number): Promise<void>;
}

export interface TerminalGateway {
  openTerminal(request: OpenTerminalRequest, onData: OutputSink): Promise<TerminalHandle>;
  reattach(sessionId: string, onData: OutputSink): Promise<Reattached>;
  closeTerminal(sessionId: string): Promise<void>;
}

export interface ProjectGateway {
  listProjects(): Promise<R.ProjectDto[]>;
  createProject(name: string, root: string): Promise<R.ProjectDto>;
  openProject(projectId: string): Promise<R.ProjectDto>;
  closeProject(projectId: string): Promise<void>;
  readProjectContext(projectId: string): Promise<string>;
  updateProjectContext(projectId: string, content: string): Promise<void>;
}

export interface LayoutGateway {
  loadLayout(projectId: string, layoutId?: string | null): Promise<R.LayoutTreeDto>;
  mutateLayout(projectId: string, operation: R.LayoutOperationDto, layoutId?: string | null): Promise<R.LayoutTreeDto>;
  listLayouts(projectId: string): Promise<R.LayoutListDto>;
  createLayout(projectId: string, name: string, kind: R.LayoutKind): Promise<R.CreateLayoutDto>;
  renameLayout(projectId: string, layoutId: string, name: string): Promise<void>;
  deleteLayout(projectId: string, layoutId: string): Promise<R.ActiveLayoutDto>;
  setActiveLayout(projectId: string, layoutId: string): Promise<R.ActiveLayoutDto>;
}

export interface GitGateway {
  status(projectId: string): Promise<R.GitFileStatusDto[]>;
  stage(projectId: string, path: string): Promise<void>;
  unstage(projectId: string, path: string): Promise<void>;
  commit(projectId: string, message: string): Promise<R.GitCommitDto>;
  branches(projectId: string): Promise<R.GitBranchesDto>;
  /** With `create`, a name that is no branch becomes one at the current commit. */
  checkout(projectId: string, branch: string, create?: boolean): Promise<void>;
  log(projectId: string, limit: number): Promise<R.GitCommitDto[]>;
  init(projectId: string): Promise<void>;
  graph(projectId: string, limit: number): Promise<R.GraphCommitDto[]>;
}

export interface RemoteGateway {
  connect(): Promise<never>;
}

export interface ProfileGateway {
  firstRunState(): Promise<R.FirstRunStateDto>;
  referenceProfiles(): Promise<R.AgentProfile[]>;
  detectProfiles(candidates: R.AgentProfile[]): Promise<R.ProfileAvailabilityDto[]>;
  listProfiles(): Promise<R.AgentProfile[]>;
  saveProfile(profile: R.AgentProfile): Promise<R.AgentProfile>;
  deleteProfile(profileId: string): Promise<void>;
  configureProfiles(profiles: R.AgentProfile[]): Promise<R.AgentProfile[]>;
  cloneOpenCodeProfileFromSeed(input: { name?: string; opencode?: R.AgentProfile["opencode"] }): Promise<R.AgentProfile>;
  listOpenCodeProviders(): Promise<R.OpenCodeProviderDto[]>;
  saveOpenCodeProviderProfile(request: R.SaveOpenCodeProviderProfileRequestDto): Promise<R.AgentProfile>;
  listCodexProviders(): Promise<R.CodexProviderDto[]>;
  saveCodexProviderProfile(request: R.SaveCodexProviderProfileRequestDto): Promise<R.AgentProfile>;
  listClaudeProviders(): Promise<R.ClaudeProviderDto[]>;
  saveClaudeProviderProfile(request: R.SaveClaudeProviderProfileRequestDto): Promise<R.AgentProfile>;
}

export interface ModelServerGateway {
  listModelServers(): Promise<R.ModelServerConfigDto[]>;
  saveModelServer(config: R.ModelServerConfigDto): Promise<R.ModelServerConfigDto>;
  deleteModelServer(serverId: string): Promise<void>;
  previewModelServerCommand(config: R.ModelServerConfigDto): Promise<R.PreviewModelServerCommandDto>;
}

export interface DesktopServerGateway {
  getExposureSettings(): Promise<R.ServerExposureSettingsDto>;
  saveExposureSettings(settings: R.ServerExposureSettingsDto): Promise<void>;
  previewExposure(settings: R.ServerExposureSettingsDto): Promise<R.ServerExposurePreviewDto>;
  status(): Promise<R.EmbeddedServerStatusDto>;
  start(): Promise<R.EmbeddedServerStatusDto>;
  stop(): Promise<R.EmbeddedServerStatusDto>;
  onStatusChanged(handler: (status: R.EmbeddedServerStatusDto) => void): Subscription;
}

export interface TemplateGateway {
  listTemplates(): Promise<R.TemplateDto[]>;
  createTemplate(input: { name: string; content: string; defaultProfileId: string }): Promise<R.TemplateDto>;
  updateTemplate(templateId: string, content: string): Promise<R.TemplateDto>;
  deleteTemplate(templateId: string): Promise<void>;
  createAgentFromTemplate(
    projectId: string,
    templateId: string,
    options?: { name?: string | null; synchronized?: boolean },
  ): Promise<R.AgentDto>;
  detectDrift(projectId: string): Promise<R.DriftDto[]>;
  syncAgent(projectId: string, agentId: string): Promise<R.SyncAgentDto>;
}

export interface SkillGateway {
  listSkills(projectId: string, scope: R.SkillScope): Promise<R.SkillDto[]>;
  createSkill(input: { projectId: string; name: string; content: string; scope: R.SkillScope }): Promise<R.SkillDto>;
  updateSkill(projectId: string, scope: R.SkillScope, skillId: string, content: string): Promise<R.SkillDto>;
  deleteSkill(projectId: string, scope: R.SkillScope, skillId: string): Promise<void>;
  assignSkill(projectId: string, agentId: string, skillId: string, scope: R.SkillScope): Promise<void>;
  unassignSkill(projectId: string, agentId: string, skillId: string): Promise<void>;
}

export interface MemoryGateway {
  listMemories(projectId: string): Promise<R.MemoryDto[]>;
  getMemory(projectId: string, slug: string): Promise<R.MemoryDto>;
  createMemory(input: {
    projectId: string;
    name: string;
    description: string;
    type: R.MemoryType;
    content: string;
  }): Promise<R.MemoryDto>;
  updateMemory(
    projectId: string,
    slug: string,
    description: string,
    type: R.MemoryType,
    content: string,
  ): Promise<R.MemoryDto>;
  deleteMemory(projectId: string, slug: string): Promise<void>;
  readIndex(projectId: string): Promise<R.MemoryIndexEntryDto[]>;
  resolveLinks(projectId: string, slug: string): Promise<string[]>;
  recall(projectId: string, text: string, tokenBudget: number): Promise<R.MemoryIndexEntryDto[]>;
}

export interface EmbedderGateway {
  listEmbedderProfiles(): Promise<R.EmbedderProfileDto[]>;
  saveEmbedderProfile(profile: R.EmbedderProfileDto): Promise<unknown>;
  deleteEmbedderProfile(embedderId: string): Promise<void>;
  describeEmbedderEngines(): Promise<R.EmbedderEnginesDto>;
}

export interface DeviceGateway {
  listDevices(): Promise<R.DeviceDto[]>;
  createPairingCode(): Promise<R.PairingCodeDto>;
  renameDevice(deviceId: string, name: string): Promise<unknown>;
  revokeDevice(deviceId: string): Promise<unknown>;
  revokeAllDevices(): Promise<unknown>;
}

export interface PermissionGateway {
  getProjectPermissions(projectId: string): Promise<R.ProjectPermissionsDto>;
  updateProjectPermissions(projectId: string, permissions: R.PermissionSet | null): Promise<R.ProjectPermissionsDto>;
  updateAgentPermissions(
    projectId: string,
    agentId: string,
    permissions: R.PermissionSet | null,
  ): Promise<R.ProjectPermissionsDto>;
  resolveAgentPermissions(projectId: string, agentId: string): Promise<R.PermissionSet | null>;
  getProjectSystemPermissions(projectId: string): Promise<R.ProjectSystemPermissionsDto>;
  updateProjectSystemPermissions(
    projectId: string,
    permissions: R.SystemPermissions | null,
  ): Promise<R.ProjectSystemPermissionsDto>;
  updateAgentSystemPermissions(
    projectId: string,
    agentId: string,
    permissions: R.SystemPermissions | null,
  ): Promise<R.ProjectSystemPermissionsDto>;
  resolveAgentSystemPermissions(projectId: string, agentId: string): Promise<R.ResolvedSystemPermissionsDto>;
  getMcpToolPermissions(projectId: string): Promise<R.McpToolPermissionsDto>;
  updateProjectMcpToolPermissions(projectId: string, policy: R.McpToolPolicy): Promise<R.McpToolPermissionsDto>;
  updateAgentMcpToolPermissions(
    projectId: string,
    agentId: string,
    policy: R.McpToolPolicy | null,
  ): Promise<R.McpToolPermissionsDto>;
}

export interface WorkStateGateway {
  getProjectWorkState(projectId: string): Promise<R.ProjectWorkState>;
  cancelBackgroundTask(taskId: string): Promise<void>;
  retryBackgroundTask(taskId: string): Promise<void>;
}

export interface ConversationGateway {
  readPage(
    projectId: string,
    conversationId: string,
    options?: { anchor?: string; direction?: "backward" | "forward"; limit?: number },
  ): Promise<R.ConversationPage>;
}

export interface TicketGateway {
  create(projectId: string, fields: R.TicketFields & { title: string }): Promise<R.TicketDto>;
  read(projectId: string, ref: string, includeCarnet?: boolean): Promise<R.TicketDto>;
  list(projectId: string, query: R.TicketQuery): Promise<R.TicketListDto>;
  update(projectId: string, ref: string, fields: R.TicketUpdateFields): Promise<R.TicketDto>;
  delete(projectId: string, ref: string): Promise<void>;
  readCarnet(projectId: string, ref: string): Promise<R.TicketCarnetDto>;
  updateCarnet(projectId: string, ref: string, carnet: string, expectedVersion: number): Promise<R.TicketDto>;
  link(
    projectId: string,
    ref: string,
    targetRef: string,
    kind: R.TicketLinkKind,
    expectedVersion: number,
  ): Promise<R.TicketDto>;
  unlink(
    projectId: string,
    ref: string,
    targetRef: string,
    expectedVersion: number,
    kind: R.TicketLinkKind,
  ): Promise<R.TicketDto>;
  assign(
    projectId: string,
    ref: string,
    agentId: string,
    assigned: boolean,
    expectedVersion: number,
  ): Promise<R.TicketDto>;
  listSprints(projectId: string): Promise<R.SprintDto[]>;
  setTicketSprint(projectId: string, ref: string, sprintId: string | null, expectedVersion: number): Promise<R.TicketDto>;
  createSprint(projectId: string, name: string): Promise<R.SprintDto>;
  renameSprint(projectId: string, sprintId: string, name: string, expectedVersion: number): Promise<R.SprintDto>;
  reorderSprints(projectId: string, orderedIds: string[]): Promise<R.SprintDto[]>;
  deleteSprint(projectId: string, sprintId: string): Promise<void>;
  openTicketChat(projectId: string, issueRef: string, profileId: string): Promise<R.TicketChatDto>;
  /** Closes the assistant session `sessionId` opened; a later one of the ticket stays. */
  closeTicketChat(projectId: string, issueRef: string, sessionId?: string): Promise<void>;
  sendTicketChat(sessionId: string, prompt: string, onChunk: (chunk: R.ReplyChunk) => void): Promise<void>;
}

export interface WindowGateway {
  openViewWindow(panel: R.DetachablePanel): Promise<void>;
  closeViewWindow(panel: R.DetachablePanel): Promise<void>;
  listOpenViewWindows(): Promise<R.OpenViewWindowDto[]>;
  onViewWindowClosed(handler: (event: { panel: R.DetachablePanel }) => void): Subscription;
}

export interface FocusedProjectGateway {
  setFocusedProject(project: R.FocusedProject | null): Promise<void>;
  getFocusedProject(): Promise<R.FocusedProject | null>;
  onFocusedProjectChanged(handler: (project: R.FocusedProject | null) => void): Subscription;
}

export interface UiPreferencesGateway {
  read<T = unknown>(key: string): T | null;
  write(key: string, value: unknown): void;
  remove(key: string): void;
}

export interface PluginGateway {
  listPlugins(): Promise<R.PluginAdminDto[]>;
  reviewPackage(input: { sourceKind: "archive" | "directory"; path: string }): Promise<R.PluginReviewDto>;
  installFromArchive(path: string): Promise<R.PluginInstallDto>;
  installFromDirectory(path: string): Promise<R.PluginInstallDto>;
  setEnabled(pluginId: string, enabled: boolean): Promise<R.PluginAdminDto>;
  uninstall(pluginId: string): Promise<unknown>;
  listRuntimeContributions(): Promise<R.PluginRuntimeContributionsDto>;
  openPluginsFolder(pluginId?: string): Promise<void>;
}

export interface GatewaySet {
  system: SystemGateway;
  agent: AgentGateway;
  input: InputGateway;
  terminal: TerminalGateway;
  project: ProjectGateway;
  layout: LayoutGateway;
  git: GitGateway;
  remote: RemoteGateway;
  profile: ProfileGateway;
  modelServer: ModelServerGateway;
  desktopServer: DesktopServerGateway;
  template: TemplateGateway;
  skill: SkillGateway;
  memory: MemoryGateway;
  embedder: EmbedderGateway;
  device: DeviceGateway;
  permission: PermissionGateway;
  workState: WorkStateGateway;
  conversation: ConversationGateway;
  ticket: TicketGateway;
  window: WindowGateway;
  focusedProject: FocusedProjectGateway;
  uiPreferences: UiPreferencesGateway;
  plugin: PluginGateway;
}

export const GATEWAY_MEMBERS = [
  "system",
  "agent",
  "input",
  "terminal",
  "project",
  "layout",
  "git",
  "remote",
  "profile",
  "modelServer",
  "desktopServer",
  "template",
  "skill",
  "memory",
  "embedder",
  "device",
  "permission",
  "workState",
  "conversation",
  "ticket",
  "window",
  "focusedProject",
  "uiPreferences",
  "plugin",
] as const satisfies readonly (keyof GatewaySet)[];
