// The payload of the in-process event bus: one alternative per thing that
// happened and that clients or other parts of the system want to hear
// about. Every alternative is a plain value, copied for each subscriber and
// movable between threads. The wire form belongs to the event relays; the
// event name each alternative travels under is given here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "domain/ids.hpp"
#include "domain/memory/memory.hpp"
#include "domain/model_server.hpp"
#include "domain/plugin/values.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/liveness.hpp"

namespace kavo::domain {

// Where an orchestrator request came from: the request-file protocol or an
// MCP tool call.
enum class RequestSource : std::uint8_t { File, Mcp };

struct DomainEvent {
  struct ProjectCreated {
    ProjectId project_id;
    friend bool operator==(const ProjectCreated&, const ProjectCreated&) = default;
  };
  struct PluginInstalled {
    PluginId plugin_id;
    PluginVersion version;
    friend bool operator==(const PluginInstalled&, const PluginInstalled&) = default;
  };
  struct PluginEnabled {
    PluginId plugin_id;
    friend bool operator==(const PluginEnabled&, const PluginEnabled&) = default;
  };
  struct PluginDisabled {
    PluginId plugin_id;
    bool restart_required = false;
    friend bool operator==(const PluginDisabled&, const PluginDisabled&) = default;
  };
  struct PluginUninstalled {
    PluginId plugin_id;
    bool restart_required = false;
    friend bool operator==(const PluginUninstalled&, const PluginUninstalled&) = default;
  };
  struct PluginLoadFailed {
    PluginId plugin_id;
    std::string reason;
    friend bool operator==(const PluginLoadFailed&, const PluginLoadFailed&) = default;
  };
  struct PluginMcpServerStarted {
    PluginId plugin_id;
    std::string server_id;
    friend bool operator==(const PluginMcpServerStarted&, const PluginMcpServerStarted&) = default;
  };
  struct PluginMcpServerStopped {
    PluginId plugin_id;
    std::string server_id;
    friend bool operator==(const PluginMcpServerStopped&, const PluginMcpServerStopped&) = default;
  };
  struct AgentLaunched {
    AgentId agent_id;
    SessionId session_id;
    friend bool operator==(const AgentLaunched&, const AgentLaunched&) = default;
  };
  struct AgentLaunchFailed {
    AgentId agent_id;
    // "launch", or "model_server" for a failure of a local model server.
    std::string cause;
    // The application error's wire code, or the model server error's code.
    std::string code;
    std::string message;
    friend bool operator==(const AgentLaunchFailed&, const AgentLaunchFailed&) = default;
  };
  struct ModelServerStatusChanged {
    LocalModelServerId server_id;
    ModelServerLifecycleStatus status;
    friend bool operator==(const ModelServerStatusChanged&,
                           const ModelServerStatusChanged&) = default;
  };
  struct BackgroundTaskStarted {
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskStarted&, const BackgroundTaskStarted&) = default;
  };
  struct BackgroundTaskStateChanged {
    BackgroundTaskState state;
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskStateChanged&,
                           const BackgroundTaskStateChanged&) = default;
  };
  struct BackgroundTaskCompleted {
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskCompleted&,
                           const BackgroundTaskCompleted&) = default;
  };
  struct BackgroundTaskFailed {
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskFailed&, const BackgroundTaskFailed&) = default;
  };
  struct BackgroundTaskCancelled {
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskCancelled&,
                           const BackgroundTaskCancelled&) = default;
  };
  struct BackgroundTaskDeliveryPending {
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskDeliveryPending&,
                           const BackgroundTaskDeliveryPending&) = default;
  };
  struct BackgroundTaskDelivered {
    ProjectId project_id;
    TaskId task_id;
    AgentId agent_id;
    friend bool operator==(const BackgroundTaskDelivered&,
                           const BackgroundTaskDelivered&) = default;
  };
  struct AgentInboxQueued {
    AgentId agent_id;
    std::uint64_t depth = 0;
    friend bool operator==(const AgentInboxQueued&, const AgentInboxQueued&) = default;
  };
  struct AgentInboxDrained {
    AgentId agent_id;
    std::uint64_t depth = 0;
    friend bool operator==(const AgentInboxDrained&, const AgentInboxDrained&) = default;
  };
  struct AgentWakeScheduled {
    ProjectId project_id;
    AgentId agent_id;
    friend bool operator==(const AgentWakeScheduled&, const AgentWakeScheduled&) = default;
  };
  struct AgentWakeStarted {
    ProjectId project_id;
    AgentId agent_id;
    friend bool operator==(const AgentWakeStarted&, const AgentWakeStarted&) = default;
  };
  struct AgentWakeFailed {
    ProjectId project_id;
    AgentId agent_id;
    std::string reason;
    friend bool operator==(const AgentWakeFailed&, const AgentWakeFailed&) = default;
  };
  struct AgentReplied {
    AgentId agent_id;
    // In bytes.
    std::uint64_t reply_len = 0;
    friend bool operator==(const AgentReplied&, const AgentReplied&) = default;
  };
  struct AgentAnnouncement {
    ProjectId project_id;
    // None: the user sent it.
    std::optional<AgentId> requester;
    AgentId target;
    TicketId ticket_id;
    std::string text;
    std::uint64_t at_ms = 0;
    friend bool operator==(const AgentAnnouncement&, const AgentAnnouncement&) = default;
  };
  // An agent's terminal session ended: its program exited (or was
  // stopped); -1 when no exit code is known (a signal). `reason`: why a
  // confined program stopped at its start, when its own words tell.
  struct AgentExited {
    AgentId agent_id;
    std::int32_t code = 0;
    SessionId session_id{};
    std::optional<std::string> reason{};
    friend bool operator==(const AgentExited&, const AgentExited&) = default;
  };
  // What an agent's confinement found that the user must hear of while no
  // terminal shows the agent (a headless turn): a repository the agent made
  // that the user's git would run, a cover of its view it lost.
  struct AgentSandboxNotice {
    AgentId agent_id;
    SessionId session_id;
    std::string text;
    friend bool operator==(const AgentSandboxNotice&, const AgentSandboxNotice&) = default;
  };
  struct TicketAssistantOpened {
    IssueRef issue_ref;
    ProfileId profile_id;
    friend bool operator==(const TicketAssistantOpened&, const TicketAssistantOpened&) = default;
  };
  struct TicketAssistantClosed {
    IssueRef issue_ref;
    friend bool operator==(const TicketAssistantClosed&, const TicketAssistantClosed&) = default;
  };
  struct AgentBusyChanged {
    AgentId agent_id;
    bool busy = false;
    friend bool operator==(const AgentBusyChanged&, const AgentBusyChanged&) = default;
  };
  struct AgentLivenessChanged {
    AgentId agent_id;
    AgentLiveness liveness;
    friend bool operator==(const AgentLivenessChanged&, const AgentLivenessChanged&) = default;
  };
  struct AgentProfileChanged {
    AgentId agent_id;
    ProfileId profile_id;
    friend bool operator==(const AgentProfileChanged&, const AgentProfileChanged&) = default;
  };
  struct TemplateUpdated {
    TemplateId template_id;
    std::uint64_t version = 0;
    friend bool operator==(const TemplateUpdated&, const TemplateUpdated&) = default;
  };
  struct AgentDriftDetected {
    AgentId agent_id;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    friend bool operator==(const AgentDriftDetected&, const AgentDriftDetected&) = default;
  };
  struct AgentSynced {
    AgentId agent_id;
    std::uint64_t to = 0;
    friend bool operator==(const AgentSynced&, const AgentSynced&) = default;
  };
  struct DeviceRevoked {
    DeviceId device_id;
    friend bool operator==(const DeviceRevoked&, const DeviceRevoked&) = default;
  };
  struct AllDevicesRevoked {
    friend bool operator==(const AllDevicesRevoked&, const AllDevicesRevoked&) = default;
  };
  struct SkillAssigned {
    AgentId agent_id;
    SkillId skill_id;
    bool assigned = false;
    friend bool operator==(const SkillAssigned&, const SkillAssigned&) = default;
  };
  struct LayoutChanged {
    ProjectId project_id;
    friend bool operator==(const LayoutChanged&, const LayoutChanged&) = default;
  };
  struct RemoteConnected {
    ProjectId project_id;
    friend bool operator==(const RemoteConnected&, const RemoteConnected&) = default;
  };
  struct GitStateChanged {
    ProjectId project_id;
    friend bool operator==(const GitStateChanged&, const GitStateChanged&) = default;
  };
  struct OrchestratorRequestProcessed {
    std::string requester_id;
    std::string action;
    bool ok = false;
    RequestSource source;
    friend bool operator==(const OrchestratorRequestProcessed&,
                           const OrchestratorRequestProcessed&) = default;
  };
  struct MemorySaved {
    MemorySlug slug;
    friend bool operator==(const MemorySaved&, const MemorySaved&) = default;
  };
  struct MemoryDeleted {
    MemorySlug slug;
    friend bool operator==(const MemoryDeleted&, const MemoryDeleted&) = default;
  };
  struct MemoryIndexRebuilt {
    ProjectId project_id;
    friend bool operator==(const MemoryIndexRebuilt&, const MemoryIndexRebuilt&) = default;
  };
  struct IssueCreated {
    IssueId issue_id;
    IssueRef issue_ref;
    friend bool operator==(const IssueCreated&, const IssueCreated&) = default;
  };
  struct IssueUpdated {
    IssueRef issue_ref;
    std::uint64_t version = 0;
    friend bool operator==(const IssueUpdated&, const IssueUpdated&) = default;
  };
  struct IssueDeleted {
    ProjectId project_id;
    IssueRef issue_ref;
    // The sprint that held the ticket.
    std::optional<SprintId> freed_sprint;
    friend bool operator==(const IssueDeleted&, const IssueDeleted&) = default;
  };
  struct IssueStatusChanged {
    IssueRef issue_ref;
    IssueStatus status;
    std::uint64_t version = 0;
    friend bool operator==(const IssueStatusChanged&, const IssueStatusChanged&) = default;
  };
  struct IssuePriorityChanged {
    IssueRef issue_ref;
    IssuePriority priority;
    std::uint64_t version = 0;
    friend bool operator==(const IssuePriorityChanged&, const IssuePriorityChanged&) = default;
  };
  struct IssueCarnetUpdated {
    IssueRef issue_ref;
    std::uint64_t version = 0;
    friend bool operator==(const IssueCarnetUpdated&, const IssueCarnetUpdated&) = default;
  };
  struct IssueLinked {
    IssueRef issue_ref;
    IssueRef target;
    IssueLinkKind kind;
    std::uint64_t version = 0;
    friend bool operator==(const IssueLinked&, const IssueLinked&) = default;
  };
  struct IssueUnlinked {
    IssueRef issue_ref;
    IssueRef target;
    IssueLinkKind kind;
    std::uint64_t version = 0;
    friend bool operator==(const IssueUnlinked&, const IssueUnlinked&) = default;
  };
  struct IssueAgentAssigned {
    IssueRef issue_ref;
    AgentId agent_id;
    std::uint64_t version = 0;
    friend bool operator==(const IssueAgentAssigned&, const IssueAgentAssigned&) = default;
  };
  struct IssueAgentUnassigned {
    IssueRef issue_ref;
    AgentId agent_id;
    std::uint64_t version = 0;
    friend bool operator==(const IssueAgentUnassigned&, const IssueAgentUnassigned&) = default;
  };
  struct SprintCreated {
    SprintId sprint_id;
    std::uint32_t order = 0;
    friend bool operator==(const SprintCreated&, const SprintCreated&) = default;
  };
  struct SprintRenamed {
    SprintId sprint_id;
    std::string name;
    std::uint64_t version = 0;
    friend bool operator==(const SprintRenamed&, const SprintRenamed&) = default;
  };
  struct SprintReordered {
    SprintId sprint_id;
    std::uint32_t order = 0;
    std::uint64_t version = 0;
    friend bool operator==(const SprintReordered&, const SprintReordered&) = default;
  };
  struct SprintDeleted {
    SprintId sprint_id;
    friend bool operator==(const SprintDeleted&, const SprintDeleted&) = default;
  };
  struct IssueSprintChanged {
    IssueRef issue_ref;
    std::optional<SprintId> from;
    std::optional<SprintId> to;
    std::uint64_t version = 0;
    friend bool operator==(const IssueSprintChanged&, const IssueSprintChanged&) = default;
  };
  struct EmbedderSuggested {
    ProjectId project_id;
    bool ollama_detected = false;
    std::vector<std::string> onnx_cached;
    bool vector_http_enabled = false;
    bool vector_onnx_enabled = false;
    friend bool operator==(const EmbedderSuggested&, const EmbedderSuggested&) = default;
  };
  struct DelegationReady {
    AgentId agent_id;
    TicketId ticket;
    std::string text;
    std::optional<std::string> submit_sequence;
    std::optional<std::uint32_t> submit_delay_ms;
    friend bool operator==(const DelegationReady&, const DelegationReady&) = default;
  };
  struct AgentRateLimited {
    AgentId agent_id;
    std::optional<std::int64_t> resets_at_ms;
    friend bool operator==(const AgentRateLimited&, const AgentRateLimited&) = default;
  };
  struct AgentResumeScheduled {
    AgentId agent_id;
    std::int64_t fire_at_ms = 0;
    friend bool operator==(const AgentResumeScheduled&, const AgentResumeScheduled&) = default;
  };
  struct AgentResumeCancelled {
    AgentId agent_id;
    friend bool operator==(const AgentResumeCancelled&, const AgentResumeCancelled&) = default;
  };
  struct AgentResumed {
    AgentId agent_id;
    friend bool operator==(const AgentResumed&, const AgentResumed&) = default;
  };
  struct AgentRateLimitSuspected {
    AgentId agent_id;
    std::optional<std::int64_t> resets_at_ms;
    friend bool operator==(const AgentRateLimitSuspected&,
                           const AgentRateLimitSuspected&) = default;
  };
  struct OrchestratorChanged {
    ProjectId project_id;
    // None: no designated orchestrator.
    std::optional<AgentId> orchestrator;
    friend bool operator==(const OrchestratorChanged&, const OrchestratorChanged&) = default;
  };
  struct PtyOutput {
    SessionId session_id;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const PtyOutput&, const PtyOutput&) = default;
  };

  using Variant = std::variant<
      ProjectCreated, PluginInstalled, PluginEnabled, PluginDisabled, PluginUninstalled,
      PluginLoadFailed, PluginMcpServerStarted, PluginMcpServerStopped, AgentLaunched,
      AgentLaunchFailed, ModelServerStatusChanged, BackgroundTaskStarted,
      BackgroundTaskStateChanged, BackgroundTaskCompleted, BackgroundTaskFailed,
      BackgroundTaskCancelled, BackgroundTaskDeliveryPending, BackgroundTaskDelivered,
      AgentInboxQueued, AgentInboxDrained, AgentWakeScheduled, AgentWakeStarted, AgentWakeFailed,
      AgentReplied, AgentAnnouncement, AgentExited, TicketAssistantOpened, TicketAssistantClosed,
      AgentBusyChanged, AgentLivenessChanged, AgentProfileChanged, TemplateUpdated,
      AgentDriftDetected, AgentSynced, DeviceRevoked, AllDevicesRevoked, SkillAssigned,
      LayoutChanged, RemoteConnected, GitStateChanged, OrchestratorRequestProcessed, MemorySaved,
      MemoryDeleted, MemoryIndexRebuilt, IssueCreated, IssueUpdated, IssueDeleted,
      IssueStatusChanged, IssuePriorityChanged, IssueCarnetUpdated, IssueLinked, IssueUnlinked,
      IssueAgentAssigned, IssueAgentUnassigned, SprintCreated, SprintRenamed, SprintReordered,
      SprintDeleted, IssueSprintChanged, EmbedderSuggested, DelegationReady, AgentRateLimited,
      AgentResumeScheduled, AgentResumeCancelled, AgentResumed, AgentRateLimitSuspected,
      OrchestratorChanged, PtyOutput, AgentSandboxNotice>;

  template <AlternativeOf<Variant> V>
  DomainEvent(V&& v) : value(std::in_place_type<std::remove_cvref_t<V>>, std::forward<V>(v)) {}
  // Out of line: copying, moving, destroying and comparing a union of this
  // many alternatives costs every unit that instantiates it seconds.
  DomainEvent(const DomainEvent&);
  DomainEvent(DomainEvent&&) noexcept;
  DomainEvent& operator=(const DomainEvent&);
  DomainEvent& operator=(DomainEvent&&) noexcept;
  ~DomainEvent();

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const DomainEvent&, const DomainEvent&);

  Variant value;
};

// The name an event reaches clients under. Several alternatives share a
// name and differ by a fixed value under `key` ("state" or "action"); the
// others have an empty key and value.
struct EventLabel {
  std::string_view name;
  std::string_view key;
  std::string_view value;

  friend bool operator==(const EventLabel&, const EventLabel&) = default;
};

EventLabel event_label(const DomainEvent& event);

}  // namespace kavo::domain
