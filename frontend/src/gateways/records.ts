// Wire records the client reads or sends. Field names are the wire's camelCase;
// members the client never reads are typed loosely on purpose, so a newer
// backend that adds fields does not break the build.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Bytes = Uint8Array;

// ---- Core wire records ----------------------------------------------------

export interface ErrorDto {
  code: string;
  message: string;
}

export interface HealthResponseDto {
  version: string;
  alive: boolean;
  timeMillis: number;
  correlationId: string;
  note: string | null;
}

export interface FirstRunStateDto {
  isFirstRun: boolean;
  referenceProfiles: AgentProfile[];
}

export interface TerminalSessionDto {
  sessionId: string;
  cwd: string;
  rows: number;
  cols: number;
  assignedConversationId?: string | null;
  engineSessionId?: string | null;
  cellKind?: "pty" | "chat";
  chat?: unknown;
  pty?: unknown;
}

/** The size the terminal had while it wrote its scrollback from byte `offset` on, up to the next one's. */
export interface ScrollbackSizeDto {
  offset: number;
  rows: number;
  cols: number;
}

export interface ReattachTerminalDto {
  sessionId: string;
  scrollback: number[];
  /** The first at offset 0; absent from a backend that keeps no sizes. */
  sizes?: ScrollbackSizeDto[];
}

export type ReplyChunk =
  | { kind: "textDelta"; text: string }
  | { kind: "final"; content: string }
  | { kind: "error"; message: string }
  | { kind: "toolActivity"; label: string };

export interface TurnSourceDto {
  kind: "human" | "agent";
  agentId?: string;
}

export interface TurnViewDto {
  id: string;
  atMs: number;
  role: "prompt" | "response" | "toolActivity";
  source: TurnSourceDto;
  text: string;
  textLen: number;
}

export interface TurnPageDto {
  turns: TurnViewDto[];
  hasMore: boolean;
  nextAnchor?: string;
}

/** Answer of cancel_background_task and retry_background_task; the client does not read it. */
export interface BackgroundTaskDto {
  taskId: string;
  ownerAgentId: string;
  projectId: string;
  kind: unknown;
  state: string;
  exitCode: number | null;
  summary: string | null;
  stdoutTail: string | null;
  stderrTail: string | null;
  createdAtMs: number;
  updatedAtMs: number;
}

// ---- Work state as read by normalizeWorkState --------------------------------

export type TurnSource = { kind: "human" } | { kind: "agent"; agentId: string };
export type TurnRole = "prompt" | "response" | "toolActivity";

export interface LiveSessionState {
  nodeId: string;
  sessionId: string;
  kind: "pty" | "structured";
}

export type BusyState = { state: "busy"; ticket: string; sinceMs: number } | { state: "idle" };

export interface AgentTicketState {
  ticketId: string;
  conversationId: string;
  position: number;
  status: "inProgress" | "queued";
  source: TurnSource;
  requesterLabel: string;
  taskPreview: string;
  taskLen: number;
}

export type BackgroundTaskStatus =
  | "completed"
  | "failed"
  | "cancelled"
  | "running"
  | "delivered"
  | "pending";

export interface AgentBackgroundTaskState {
  taskId: string;
  ownerAgentId: string;
  projectId: string;
  kind: string;
  status: BackgroundTaskStatus;
  exitCode: number | null;
  summary: string | null;
  stdoutTail: string | null;
  stderrTail: string | null;
  updatedAtMs: number;
}

export interface InboxItem {
  id: string;
  agentId: string;
  source: string;
  kind: string;
  body: string;
  createdAtMs: number;
  correlationId?: string;
  priority: number;
}

export interface AgentWorkState {
  agentId: string;
  name: string;
  profileId: string;
  live?: LiveSessionState;
  busy: BusyState;
  tickets: AgentTicketState[];
  inbox: InboxItem[];
  inboxDepth: number;
  backgroundTasks: AgentBackgroundTaskState[];
}

export interface TurnPreview {
  role: TurnRole;
  source: TurnSource;
  atMs: number;
  textPreview: string;
  textLen: number;
}

export interface ConversationWorkSummary {
  conversationId: string;
  status: "ready" | "partial" | "unavailable" | "missing";
  objectivePreview: string | null;
  summaryPreview: string | null;
  summaryLen: number;
  upTo: string | null;
  recentTurns: TurnPreview[];
}

export interface ProjectWorkState {
  agents: AgentWorkState[];
  conversations: ConversationWorkSummary[];
}

export interface ConversationTurn {
  id: string;
  atMs: number;
  role: TurnRole;
  source: TurnSource;
  text: string;
  textLen: number;
}

export interface ConversationPage {
  turns: ConversationTurn[];
  hasMore: boolean;
  nextAnchor?: string;
}

// ---- Domain events --------------------------------------------------------

export type ModelServerStatus =
  | { state: "notConfigured" }
  | { state: "probing" }
  | { state: "starting" }
  | { state: "downloading"; downloadedBytes: number; totalBytes: number | null; percent: number | null; source: string }
  | { state: "ready"; reused: boolean }
  | { state: "failed"; code: string; message: string };

export type DomainEventDto =
  | { type: "agentLaunched"; agentId: string; sessionId: string }
  | { type: "agentLaunchFailed"; agentId: string; cause: string; code: string; message: string }
  | { type: "agentExited"; agentId: string; code?: number; sessionId?: string; reason?: string }
  | { type: "agentSandboxNotice"; agentId: string; sessionId: string; text: string }
  | { type: "agentBusyChanged"; agentId: string; busy: boolean }
  | { type: "agentInboxChanged"; agentId: string; depth: number; action: string }
  | { type: "agentWakeChanged"; projectId: string; agentId: string; action: string; reason: string }
  | { type: "agentProfileChanged"; agentId: string; profileId: string }
  | {
      type: "agentAnnouncement";
      projectId: string;
      requester: string;
      target: string;
      ticketId: string;
      text: string;
      atMs: number;
    }
  | {
      type: "delegationReady";
      agentId: string;
      ticket: string;
      text: string;
      submitSequence?: string;
      submitDelayMs?: number;
    }
  | { type: "orchestratorRequestProcessed"; requesterId: string; action: string; ok: boolean; source?: "mcp" | "file" }
  | { type: "backgroundTaskChanged"; projectId: string; taskId: string; agentId: string; state: string }
  | { type: "modelServerStatusChanged"; serverId: string; status: ModelServerStatus }
  | { type: "layoutChanged"; projectId: string }
  | { type: "memorySaved"; slug: string }
  | { type: "agentRateLimited"; agentId: string; resetsAtMs?: number }
  | { type: "agentRateLimitSuspected"; agentId: string; resetsAtMs?: number }
  | { type: "agentResumeScheduled"; agentId: string; fireAtMs: number }
  | { type: "agentResumeCancelled"; agentId: string }
  | { type: "agentResumed"; agentId: string }
  | { type: "templateUpdated"; templateId: string; version: number }
  | { type: "agentDriftDetected"; agentId: string; from: number; to: number }
  | { type: "agentSynced"; agentId: string; to: number }
  | { type: "memoryDeleted"; slug: string }
  | { type: "skillAssigned"; agentId: string; skillId: string; assigned: boolean }
  | { type: "memoryIndexRebuilt"; projectId: string }
  | { type: "issueDeleted"; projectId: string; issueRef: string; freedSprint?: string | null }
  | { type: "issueSprintChanged"; issueRef: string; from: string | null; to: string | null }
  | { type: `issue${string}` | `sprint${string}`; [key: string]: unknown };

export type DomainEventType = DomainEventDto["type"];

// ---- Desktop windows --------------------------------------------------------

export interface AppExitWorkGuardDetailDto {
  kind: "busyAgent" | "activeBackgroundTask" | "unknownWork";
  // Null for an unknownWork detail of a guard that could not run at all.
  projectId: string | null;
  projectName: string;
  agentId?: string;
  agentName?: string;
  ticketId?: string | null;
  taskId?: string;
  taskState?: string;
  taskKind?: string;
  // unknownWork: what could not be read, and where.
  error?: string;
}

export interface AppExitWorkGuardStateDto {
  hasWorkInProgress: boolean;
  busyAgentCount: number;
  activeBackgroundTaskCount: number;
  totalWorkCount: number;
  details: AppExitWorkGuardDetailDto[];
}

export type DetachablePanel =
  | "context"
  | "work"
  | "tickets"
  | "agents"
  | "templates"
  | "skills"
  | "permissions"
  | "memory"
  | "git";

export interface ViewWindowLifecycleDto {
  kind: "opened" | "focused" | "closed";
  panel: DetachablePanel;
  label: string;
}

export interface OpenViewWindowDto {
  panel: DetachablePanel;
  label: string;
  visible: boolean;
}

export interface FocusedProject {
  id: string;
  name: string;
  root: string;
}

// ---- Workspace commands -----------------------------------------------------

export interface AgentSkillRef {
  skillId: string;
  scope: "project" | "global";
}

export interface AgentDto {
  id: string;
  name: string;
  contextPath: string;
  profileId: string;
  origin?: unknown;
  synchronized?: boolean;
  skills: AgentSkillRef[];
}

export interface LiveAgentDto {
  agentId: string;
  nodeId: string;
  sessionId: string;
  kind: "pty" | "structured";
}

export interface ResumableAgentDto {
  agentId: string;
  name: string;
  nodeId: string;
  conversationId?: string;
  wasRunning: boolean;
  resumeSupported: boolean;
}

export interface ResumableAgentListDto {
  resumable: ResumableAgentDto[];
}

export interface AttachLiveAgentResponseDto {
  agentId: string;
  nodeId: string;
  sessionId: string;
  kind: "pty" | "structured";
}

export interface StopLiveAgentResponseDto {
  agentId: string;
  sessionId: string;
  kind: "pty" | "structured";
}

export interface ChangeAgentProfileDto {
  agent: AgentDto;
  relaunchedSession?: TerminalSessionDto;
}

export interface InspectConversationDto {
  lastTopic?: string;
  tokenCount?: number;
}

export interface ProjectDto {
  id: string;
  name: string;
  root: string;
  remote: unknown;
  createdAt: unknown;
}

export type LayoutNode =
  | {
      type: "leaf";
      node: {
        id: string;
        session?: string | null;
        agent?: string | null;
        agentWasRunning?: boolean;
        conversationId?: string | null;
        engineSessionId?: string | null;
      };
    }
  | {
      type: "split";
      node: { id: string; direction: "row" | "column"; children: { node: LayoutNode; weight: number }[] };
    }
  | {
      type: "grid";
      node: {
        id: string;
        colWeights: number[];
        rowWeights: number[];
        cells: { node: LayoutNode; row: number; col: number; rowSpan: number; colSpan: number }[];
      };
    }
  | { type: "customPluginLayout"; node: { id: string; pluginId: string; layoutType: string; state: unknown } };

export interface LayoutTreeDto {
  root: LayoutNode;
}

export type LayoutOperationDto =
  | { type: "split"; target: string; direction: "row" | "column"; newLeaf: unknown; container?: string | null }
  | { type: "merge"; container: string; keepIndex: number }
  | { type: "resize"; container: string; weights: number[] }
  | { type: "move"; from: string; to: string }
  | { type: "setSession"; target: string; session: string | null }
  | { type: "setCellAgent"; target: string; agent: string | null }
  | { type: "setCellConversation"; target: string; conversationId: string | null };

export type LayoutKind = "terminal" | "gitGraph";

export interface LayoutSummaryDto {
  id: string;
  name: string;
  kind: LayoutKind;
}

export interface LayoutListDto {
  layouts: LayoutSummaryDto[];
  activeId: string;
}

export interface CreateLayoutDto {
  layoutId: string;
}

export interface ActiveLayoutDto {
  activeId: string;
}

export interface GitFileStatusDto {
  path: string;
  staged: boolean;
}

export interface GitBranchesDto {
  branches: string[];
  current: string | null;
}

export interface GitCommitDto {
  hash: string;
  summary: string;
}

export interface GraphCommitDto {
  hash: string;
  summary: string;
  parents: string[];
  refs: string[];
  author: string;
  timestamp: number;
}

// ---- Agent configuration -----------------------------------------------------

export interface DriftDto {
  agentId: string;
  from: number;
  to: number;
}

export interface SyncAgentDto {
  synced: boolean;
  version: number | null;
}

// ---- Tickets and knowledge ---------------------------------------------------

export type TicketStatus = "open" | "inProgress" | "QA" | "closed";
export type TicketPriority = "low" | "medium" | "high" | "critical";
export type TicketLinkKind = "relatesTo" | "blocks" | "blockedBy" | "duplicates" | "dependsOn";

export interface TicketLinkDto {
  targetRef: string;
  kind: TicketLinkKind;
}

export interface TicketDto {
  id: string;
  ref: string;
  number: number;
  title: string;
  description: string;
  status: TicketStatus;
  priority: TicketPriority;
  sprintId?: string | null;
  sprint?: unknown;
  carnet?: string;
  links: TicketLinkDto[];
  assignedAgentIds: string[];
  createdBy?: unknown;
  updatedBy?: unknown;
  createdAt: unknown;
  updatedAt: unknown;
  version: number;
}

export interface TicketSummaryDto {
  ref: string;
  path: string;
  title: string;
  status: TicketStatus;
  priority: TicketPriority;
  sprintId?: string | null;
  sprint?: unknown;
  assignedAgentIds: string[];
  updatedAt: unknown;
}

export interface TicketListDto {
  items: TicketSummaryDto[];
  nextCursor?: string;
}

export interface TicketCarnetDto {
  ref: string;
  carnet: string;
  version: number;
}

export interface TicketFields {
  title?: string;
  description?: string;
  status?: TicketStatus;
  priority?: TicketPriority;
  links?: TicketLinkDto[];
  assignedAgentIds?: string[];
}

export interface TicketUpdateFields extends TicketFields {
  expectedVersion: number;
}

export interface TicketQuery {
  statuses?: TicketStatus[];
  priorities?: TicketPriority[];
  text?: string;
  assignedAgentId?: string;
  sprintId?: string;
  sort?: { field: "number" | "status" | "title" | "priority"; direction: "asc" | "desc" };
  limit?: number;
  cursor?: string;
}

export type SprintStatus = "planned" | "active" | "done";

export interface SprintDto {
  id: string;
  order: number;
  name: string;
  status: SprintStatus;
  ticketCount: number;
  version: number;
}

export interface SprintListDto {
  items: SprintDto[];
}

export interface TicketChatDto {
  sessionId: string;
}

export interface TemplateDto {
  id: string;
  name: string;
  contentMd: string;
  version: number;
  defaultProfileId: string;
}

export type SkillScope = "project" | "global";

export interface SkillDto {
  id: string;
  name: string;
  description: string | null;
  contentMd: string;
  scope: SkillScope;
}

export type MemoryType = "user" | "project" | "reference" | "feedback";

export interface MemoryDto {
  name: string;
  description: string;
  type: MemoryType;
  content: string;
}

export interface MemoryIndexEntryDto {
  slug: string;
  title: string;
  hook: string;
  type: MemoryType;
}

// ---- Configuration ------------------------------------------------------------

export interface ProviderBinding {
  providerId: string;
  model: string;
  apiKeyRef?: string | null;
  custom?: { baseUrl?: string; displayName?: string; npm?: string } | null;
}

export interface AgentProfile {
  id: string;
  name: string;
  command?: string;
  args?: string[];
  structuredAdapter?: "claude" | "codex" | "openCode" | "openAiCompatible";
  contextInjection?: { strategy: "conventionFile" | "flag" | "stdin" | "env"; target?: string; flag?: string; var?: string };
  chatHttp?: {
    endpoint: string;
    model: string;
    apiKeyEnv?: string | null;
    requestTimeoutMs?: number;
    connectTimeoutMs?: number;
    maxToolIterations?: number;
  } | null;
  opencode?: {
    baseURL?: string | null;
    apiKey?: string | null;
    model?: string | null;
    reasoning?: unknown;
    attachment?: unknown;
    localModelServerId?: string | null;
  } | null;
  opencodeProvider?: ProviderBinding | null;
  codexProvider?: ProviderBinding | null;
  claudeProvider?: ProviderBinding | null;
  [other: string]: unknown;
}

export interface ProfileAvailabilityDto {
  profile: AgentProfile;
  available: boolean;
}

export interface ProviderDto {
  providerId: string;
  displayName: string;
  models: string[];
}

export type OpenCodeProviderDto = ProviderDto;
export interface CodexProviderDto extends ProviderDto {
  customSupported: boolean;
}
export type ClaudeProviderDto = ProviderDto;

export interface SaveOpenCodeProviderProfileRequestDto {
  profile: AgentProfile;
  providerId: string;
  model: string;
  apiKey: string;
  custom: { npm?: string; baseUrl?: string; displayName?: string } | null;
}

export interface SaveCodexProviderProfileRequestDto {
  profile: AgentProfile;
  providerId: string;
  model: string;
  apiKey: string;
  custom: { baseUrl?: string; displayName?: string } | null;
}

export interface SaveClaudeProviderProfileRequestDto {
  profile: AgentProfile;
  providerId: string;
  model: string;
  apiKey: string;
}

export interface ModelServerConfigDto {
  id: string;
  kind: "llamaCpp";
  name: string;
  baseURL: string;
  port: number;
  modelSource?: { type: "huggingFace"; repo: string } | { type: "localPath"; path: string } | null;
  servedModelName: string;
  binaryPath?: string | null;
  host: string;
  gpuLayers?: number | null;
  contextSize?: number | null;
  jinja: boolean;
  args: string[];
  autoStart: boolean;
  stopPolicy: "keepAlive" | "stopWhenUnused" | "stopOnAppExit";
  warmupDeadlineSecs?: number | null;
}

export interface PreviewModelServerCommandDto {
  display: string;
}

export interface ServerExposureSettingsDto {
  mode: "localOnly" | "remoteProxyLocal" | "remoteProxyOtherMachine";
  autoStart: boolean;
  port: number;
  publicOrigin?: string | null;
  lanBindAddress?: string | null;
  trustedProxies: string[];
}

export interface DiagnosticWarningDto {
  code: string;
  message: string;
}

export interface ServerExposurePreviewDto {
  candidateLanAddresses: string[];
  upstreamUrl?: string | null;
  warnings: DiagnosticWarningDto[];
}

export interface EmbeddedServerStatusDto {
  state: "stopped" | "starting" | "running" | "stopping" | "failed";
  localUrl?: string | null;
  publicUrl?: string | null;
  upstreamUrl?: string | null;
  error?: ErrorDto | null;
}

export interface EmbedderProfileDto {
  id: string;
  name: string;
  strategy: "none" | "localOnnx" | "localServer" | "api";
  dimension: number;
  model?: string | null;
  endpoint?: string | null;
  apiKeyEnv?: string | null;
}

export interface EmbedderEnginesDto {
  recommendedOnnx: { id: string; displayName: string; recommended: boolean; dimension: number; approxSizeMb: number }[];
  ollamaDetected: boolean;
  onnxCachedModels: string[];
  vectorHttpEnabled: boolean;
  vectorOnnxEnabled: boolean;
}

export interface DeviceDto {
  deviceId: string;
  name: string;
  pairedAtMs: number;
  lastSeenAtMs: number;
  isCurrentDevice: boolean;
}

export interface DeviceListDto {
  devices: DeviceDto[];
}

export interface PairingCodeDto {
  code: string;
  expiresAtMs: number;
  ttlSeconds: number;
}

export type PermissionEffect = "allow" | "deny" | "ask";

export interface PermissionRule {
  capability: "read" | "write" | "delete" | "executeBash";
  effect: PermissionEffect;
  paths?: string[];
  commands?: { matcher: { kind: "exact" | "prefix" | "glob"; value: string }; effect: PermissionEffect }[];
}

export interface PermissionSet {
  rules: PermissionRule[];
  fallback: PermissionEffect;
}

export interface ProjectPermissionsDto {
  version: number;
  projectDefaults: PermissionSet | null;
  agents: { agentId: string; permissions: PermissionSet }[];
}

export interface SystemPermissions {
  network: PermissionEffect;
}

export interface ProjectSystemPermissionsDto {
  version: number;
  projectDefault: SystemPermissions | null;
  agents: { agentId: string; permissions: SystemPermissions }[];
}

export interface ResolvedSystemPermissionsDto {
  wanted: PermissionEffect | null;
  effective: PermissionEffect;
  runtimeLock: { state: "none" | "locked"; source?: string | null; reason?: string | null };
  control: { mode: "readOnly" | "editable"; reason?: string | null };
  runtimeControl: { mode: "readOnly" | "editable"; reason?: string | null };
}

export interface McpToolPolicy {
  allowedTools: string[];
}

export interface McpToolPermissionsDto {
  version: number;
  catalogue: { readOnlyTools: string[]; writeActionTools: string[] };
  projectDefault: McpToolPolicy | null;
  agents: { agentId: string; policy: McpToolPolicy }[];
}

export type PluginLifecycleState =
  | "enabled"
  | "disabled"
  | "pending-enable"
  | "pending-disable"
  | "pending-uninstall"
  | "invalid";

export interface PluginAdminDto {
  id: string;
  displayName: string;
  publisher?: string | null;
  version: string;
  description: string | null;
  iconUrl?: string | null;
  sourceKind: string;
  sourceLabel?: string | null;
  lifecycleState: PluginLifecycleState;
  enabled: boolean;
  pendingUninstall: boolean;
  restartRequired: boolean;
  error?: string | null;
}

export interface PluginReviewDto {
  id: string;
  displayName: string;
  publisher: string | null;
  version: string;
  description: string | null;
  sourceKind: "archive" | "directory";
  sourceLabel: string | null;
  contentHash: string;
  trustLevel: "full";
  contributionSummary: { topLevelMenus: number; menuItems: number; layouts: number; mcpServers: number };
  contributes: unknown;
}

export interface PluginInstallDto {
  plugin: PluginAdminDto;
  review: PluginReviewDto;
  restartRequired: boolean;
  // The broken plugins skipped while the servers were brought in line.
  warnings: string[];
}

export interface PluginRuntimeContributionsDto {
  plugins: {
    id: string;
    displayName: string;
    publisher: string | null;
    version: string;
    bundleUrl: string;
    iconUrl: string | null;
    contentHash: string;
    contributes: {
      menus: { id: string; label: string; topLevel: boolean; order: number | null }[];
      menuItems: { id: string; targetMenuId: string; label: string; command: string; when?: string | null }[];
      layouts: { type: string; label: string; component: string; order: number | null; when?: string | null }[];
      mcpServers: unknown[];
    };
  }[];
}
