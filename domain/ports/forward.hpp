// The ports and the records they pass, declared only, for a file that holds
// or passes one by pointer or reference, so that touching a model rebuilds
// what uses it and not every file that names a port. A sum type (an alias of
// a variant) cannot be declared: a header that passes one includes its
// model. A caller that builds or reads a record, or calls a port, includes
// its own header.
#pragma once

#include <cstdint>
#include <vector>

#include "domain/ids.hpp"

namespace kavo::domain {

// The ports, one header each in this folder.
class AgentContextStore;
class AgentInbox;
class AgentMailbox;
class AgentProcessRegistry;
class AgentQueueSnapshot;
class AgentRuntime;
class AgentSession;
class AgentSessionFactory;
class AgentWakePort;
class AssistantContextProvider;
class BackgroundTaskRunner;
class BackgroundTaskStore;
class Clock;
class ConversationArchive;
class ConversationLog;
class ConversationRegistry;
class DeviceSessionStore;
class Embedder;
class EmbedderEnvInspector;
class EmbedderProfileStore;
class EmbedderPromptStore;
class EventBus;
class FileGuard;
class FileSystem;
class GitPort;
class HandoffStore;
class HandoffSummarizer;
class IdGenerator;
class InputMediator;
class IssueNumberAllocator;
class IssueStore;
class LeaseToken;
class LiveStateStore;
class ManagedProcess;
class McpToolPermissionStore;
class MemoryRecall;
class MemoryStore;
class ModelArtifactDownloader;
class ModelServerProbe;
class ModelServerRegistry;
class ModelServerRuntime;
class PermissionProjector;
class PermissionStore;
class PluginManifestValidator;
class PluginMcpSupervisor;
class PluginPackageStore;
class PluginRegistryStore;
class ProcessSpawner;
class ProfileStore;
class ProjectStore;
class ProviderSessionStore;
class PtyPort;
class RemoteHost;
class ReplyWaiter;
class RuntimePermissionProbe;
class Scheduler;
class SecretStore;
class SessionInspector;
class SkillStore;
class SprintStore;
class StructuredSessionEnvironmentPreparer;
class SystemPermissionStore;
class TemplateStore;
class ToolInvoker;
class TurnWatcher;
class WatchToken;
class WindowStateStore;

// What the ports pass through, for a header that only names it: streams,
// a terminal's bytes (defined here), a reply's events, a child's spec and
// end, a task's completion, and the errors a caller only hands on.
template <class T>
class Stream;
using ByteChunk = std::vector<std::uint8_t>;
struct ReplyEvent;
struct AgentSessionError;
struct ExitStatus;
struct SpawnSpec;
struct FsError;
struct BackgroundTaskPortError;
struct StructuredSessionEnvironment;
struct BackgroundTaskCompletion;

// Projects, devices, secrets and events.
struct Project;
class ProjectPath;
struct PairedDevice;
class SecretRef;
struct DomainEvent;
enum class ProjectorKey : std::uint8_t;
namespace layout {
struct Workspace;
struct WindowStateSnapshot;
}  // namespace layout

// Agent profiles.
struct AgentProfile;
struct EmbedderProfile;

// Agents, skills, templates, memory and plugins.
struct AgentManifest;
struct AgentTemplate;
struct Skill;
enum class SkillScope : std::uint8_t;
struct Memory;
class MemorySlug;
struct MemoryIndexEntry;
struct MemoryLink;
class PluginId;
struct PluginRegistry;
struct PluginManifest;
struct PluginPackageRef;
struct StagedPluginPackage;
struct PluginMcpServerSpec;
struct PluginMcpStatusSet;

// Permissions.
struct ProjectPermissions;
struct ProjectSystemPermissions;
struct ProjectMcpToolPermissions;
struct EffectivePermissions;
struct PermissionProjection;
struct RuntimePermissionSnapshot;

// Work items, conversations and agent input.
class IssueRef;
struct Issue;
struct IssueError;
struct IssueUpdate;
struct IssueCarnet;
struct IssueIndexEntry;
struct IssueLink;
struct AgentIssueRef;
enum class IssueStatus : std::uint8_t;
enum class IssuePriority : std::uint8_t;
enum class IssueLinkKind : std::uint8_t;
enum class AgentIssueRole : std::uint8_t;
struct IssueListFilter;
struct BackgroundTask;
struct BackgroundTaskError;
enum class BackgroundTaskState : std::uint8_t;
enum class BackgroundTaskWakePolicy : std::uint8_t;
class ConversationId;
struct ConversationError;
struct WaitEdge;
class WaitForGraph;
struct Sprint;
struct SprintIndexEntry;
struct LiveState;
struct LiveEntry;
struct ConversationTurn;
struct Handoff;
struct Ticket;
struct TurnResolution;
struct QueuedTicketSnapshot;
struct MailboxError;
struct InboxItem;
struct InboxError;
struct InboxReceipt;
struct AgentInboxSnapshot;
struct SubmitConfig;

}  // namespace kavo::domain
