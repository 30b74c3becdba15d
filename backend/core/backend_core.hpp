// The composition root that both doors share: one core per process, built
// from the user data folder, holding every store, use case and service the
// doors call, and owning every thread it starts. `shutdown` (also run by
// the destructor) stops the workers and joins them in reverse order.
//
// The core composes the stores, the agent and profile listings, the two
// launchers, the agent inbox with its sweeper, the background-task router
// with the command runner, the completion sink and dispatcher, the wake
// service, the session-limit service with its resume worker, the
// orchestrator, boot reconciliation, the run-folder migration, the
// per-project request watchers and MCP servers, and the tool invoker of
// HTTP chat sessions. The ticket and template tools are bound late, by
// whoever owns them (the desktop shell); unbound they answer "UNAVAILABLE".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/agent/usecases.hpp"
#include "backend/core/config.hpp"
#include "backend/core/late_bound.hpp"
#include "backend/core/reconcile.hpp"
#include "backend/core/reconcile_open.hpp"
#include "backend/core/resume.hpp"
#include "backend/core/task_router.hpp"
#include "backend/core/workers.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/turn_watcher.hpp"
#include "domain/profile/embedder.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "domain/project.hpp"
#include "infrastructure/background_task/runner.hpp"
#include "infrastructure/background_task/sink.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"

namespace kavo::application {
class AgentWakeService;
class AssignSkillToAgent;
class AttachLiveAgent;
class CancelBackgroundTask;
class ChangeAgentProfile;
class CheckEmbedderSuggestion;
class CloseProject;
class CloseTerminal;
class CloseTicketAssistant;
class CreateAgentFromTemplate;
class CreateMemory;
class CreateProject;
class CreateSkill;
class CreateTemplate;
class DeleteMemory;
class DeleteSkill;
class DeleteTemplate;
class DetectAgentDrift;
class GetAppExitWorkGuardState;
class GetMemory;
class GetProjectPermissions;
class GetProjectSystemPermissions;
class GetProjectWorkState;
class HealthUseCase;
class InspectConversation;
class ListClaudeProviders;
class ListCodexProviders;
class ListMemories;
class ListOpenCodeProviders;
class ListProjects;
class ListResumableAgents;
class ListSkills;
class ListTemplates;
class OpenProject;
class OpenTerminal;
class OpenTicketAssistant;
class OrchestratorService;
class ReadConversationPage;
class ReadMcpToolPermissions;
class ReadMemoryIndex;
class ReadProjectContext;
class ReadTemplate;
class RecallMemory;
class ResizeTerminal;
class ResolveAgentPermissions;
class ResolveAgentSystemPermissions;
class ResolveMemoryLinks;
class RetryBackgroundTask;
class RotateConversationLog;
class SaveClaudeProviderProfile;
class SaveCodexProviderProfile;
class SaveOpenCodeProviderProfile;
class SessionLimitResumeWorker;
class SessionLimitService;
class SnapshotOpenWindows;
class SnapshotRunningAgents;
class SpawnBackgroundCommand;
class StopLiveAgent;
class StructuredSessions;
class SyncAgentWithTemplate;
class TerminalSessions;
class UnassignSkillFromAgent;
class UpdateAgentMcpToolPermissions;
class UpdateAgentPermissions;
class UpdateAgentSystemPermissions;
class UpdateMemory;
class UpdateProjectContext;
class UpdateProjectMcpToolPermissions;
class UpdateProjectPermissions;
class UpdateProjectSystemPermissions;
class UpdateSkill;
class UpdateTemplate;
class WriteToTerminal;
}  // namespace kavo::application
namespace kavo::application::issues {
class AssignIssueAgent;
class CreateIssue;
class DeleteIssue;
class LinkIssues;
class ListIssues;
class ReadIssue;
class ReadIssueCarnet;
class UnlinkIssues;
class UpdateIssue;
class UpdateIssueCarnet;
}  // namespace kavo::application::issues
namespace kavo::application::sprints {
class AssignTicketToSprint;
class CreateSprint;
class DeleteSprint;
class ListSprints;
class RenameSprint;
class ReorderSprints;
class UnassignTicketFromSprint;
}  // namespace kavo::application::sprints
namespace kavo::application::git {
class GitBranches;
class GitCheckout;
class GitCommit;
class GitGraph;
class GitInit;
class GitLog;
class GitStage;
class GitStatus;
class GitUnstage;
}  // namespace kavo::application::git
namespace kavo::infrastructure {
class McpServerHandle;
class OrchestratorWatchHandle;
class ToolPolicyRegistry;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

// The built-in reference profiles a user may pick, answered as the stored
// profiles are listed.
class ListReferenceProfiles {
 public:
  application::ListProfilesOutput execute() const;
};

struct CoreSettings {
  CoreEnvironment env;
  WorkerSettings workers;
  // The project's MCP socket path; none: agents get no MCP runtime and the
  // project no server. From the process: the first of XDG_RUNTIME_DIR,
  // TMPDIR and /tmp that gives a private socket folder.
  std::function<std::optional<std::string>(domain::ProjectId)> mcp_endpoint;
  // The wake port of the completion dispatcher; none: the core's own wake
  // service.
  std::shared_ptr<domain::AgentWakePort> wake;

  static CoreSettings from_process();
};

class BackendCore {
 public:
  // Reads no file but the embedder profiles and what its members'
  // constructors read; writes none.
  static std::unique_ptr<BackendCore> build(const std::filesystem::path& data_dir,
                                            CoreSettings settings = CoreSettings::from_process());
  ~BackendCore();
  BackendCore(const BackendCore&) = delete;
  BackendCore& operator=(const BackendCore&) = delete;

  // Stops the workers, closes the completion queue, ends the command
  // runner and joins every thread the core started. Idempotent.
  void shutdown();

  // The agent's MCP wiring for a launch, or none without an executable
  // path or a socket.
  std::optional<domain::McpRuntime> runtime_for(const domain::Project& project,
                                                domain::AgentId agent) const;

  // The ticket assistant's MCP wiring: as an agent's, with the requester
  // text in place of the agent id.
  std::optional<domain::McpRuntime> assistant_runtime_for(const domain::Project& project,
                                                          std::string_view requester) const;

  // Brings the project's Claude and Codex run folders up to date; never
  // fails.
  void migrate_claude_run_dirs(const domain::Project& project);

  // Follows the agent's transcript (when the turn watcher can, and the run
  // folder is absolute) and reports each finished turn to the inbox;
  // replaces the agent's earlier watch.
  void arm_turn_watch(domain::ProjectId project, std::string_view project_root,
                      domain::AgentId agent, const domain::AgentProfile& profile,
                      std::optional<std::string> conversation);
  void stop_turn_watch(domain::ProjectId project, domain::AgentId agent);

  std::string data_dir;
  std::string home;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::EventBus> event_bus;
  std::shared_ptr<domain::ProjectStore> project_store;
  std::shared_ptr<domain::WindowStateStore> window_state_store;
  std::shared_ptr<domain::DeviceSessionStore> device_session_store;
  std::shared_ptr<domain::ProfileStore> profile_store;
  std::shared_ptr<domain::SecretStore> secret_store;
  std::shared_ptr<domain::SkillStore> skill_store;
  std::shared_ptr<domain::TemplateStore> template_store;
  std::shared_ptr<domain::AgentContextStore> agent_contexts;
  std::shared_ptr<application::ListAgents> list_agents;
  std::shared_ptr<application::ListProfiles> list_profiles;
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<infrastructure::InMemoryMailbox> mailbox;
  std::shared_ptr<infrastructure::MediatedInbox> inbox;
  std::shared_ptr<AppBackgroundTaskStore> background_tasks;
  std::shared_ptr<infrastructure::CommandBackgroundRunner> background_runner;
  std::shared_ptr<AppReconcileBackgroundTasks> reconcile_background_tasks;
  std::shared_ptr<domain::TurnWatcher> turn_watcher;
  std::shared_ptr<domain::EmbedderProfileStore> embedder_profile_store;
  // The last stored embedder profile, or the "none" profile.
  domain::EmbedderProfile active_embedder;
  std::shared_ptr<domain::MemoryStore> memory_store;
  std::shared_ptr<domain::MemoryRecall> memory_recall;
  std::shared_ptr<domain::EmbedderPromptStore> embedder_prompt_store;
  std::shared_ptr<domain::EmbedderEnvInspector> embedder_env;
  // Run by every launch; its failures never stop one.
  std::shared_ptr<application::CheckEmbedderSuggestion> check_embedder_suggestion;

  // The project's MCP server: started unless one is registered; a bind
  // that fails writes a diagnostic line and registers nothing, so a later
  // call tries again. Safe from any thread.
  void ensure_mcp_server(const domain::Project& project);
  // Stops the project's server (its socket file goes); nothing without one.
  void stop_mcp_server(domain::ProjectId project);
  // Starts the project's request-folder watcher unless registered, then
  // always ensures its MCP server.
  void ensure_orchestrator_watch(const domain::Project& project);
  // Stops the project's watcher and MCP server.
  void stop_orchestrator_watch(domain::ProjectId project);
  // The projects with a watcher, in no particular order.
  std::vector<domain::ProjectId> open_project_ids() const;
  // Whether the project's MCP server is registered (and so listening).
  bool has_mcp_server(domain::ProjectId project) const;

  // What a door's agent launch remembers for a later resume after a
  // session limit.
  void remember_launch(const domain::Project& project, domain::AgentId agent, std::uint16_t rows,
                       std::uint16_t cols);

  // The ticket and template tools' owners bind them here, once built.
  void bind_ticket_tool_provider(std::shared_ptr<infrastructure::TicketToolProvider> provider);
  void bind_template_tool_provider(std::shared_ptr<infrastructure::TemplateToolProvider> provider);

  std::shared_ptr<application::TerminalSessions> terminal_sessions;
  std::shared_ptr<application::StructuredSessions> structured_sessions;
  std::shared_ptr<domain::AgentProcessRegistry> agent_processes;
  // The doors' launcher (agents in a terminal) and the orchestrator's
  // (headless structured sessions).
  std::shared_ptr<application::LaunchAgent> launch_agent;
  std::shared_ptr<application::LaunchAgent> structured_launch_agent;
  std::shared_ptr<application::CloseTerminal> close_terminal;
  std::shared_ptr<application::SpawnBackgroundCommand> spawn_background_command;
  std::shared_ptr<AppWakeSessionProvider> wake_sessions;
  std::shared_ptr<application::AgentWakeService> wake_service;
  std::shared_ptr<ResumeMap> resume_map;
  std::shared_ptr<application::SessionLimitService> session_limits;
  std::shared_ptr<application::OrchestratorService> orchestrator;
  std::shared_ptr<infrastructure::ToolPolicyRegistry> tool_policies;
  std::shared_ptr<domain::McpToolPermissionStore> mcp_tool_permissions;
  std::shared_ptr<LateBoundTicketToolProvider> ticket_tools;
  std::shared_ptr<LateBoundTemplateToolProvider> template_tools;
  std::shared_ptr<LateBoundOpenAiToolInvoker> tool_invoker;

  // The doors' health check.
  std::shared_ptr<application::HealthUseCase> health;

  // Terminals (closing: `close_terminal`).
  std::shared_ptr<application::OpenTerminal> open_terminal;
  std::shared_ptr<application::WriteToTerminal> write_to_terminal;
  std::shared_ptr<application::ResizeTerminal> resize_terminal;

  // Work state, the exit guard over it, and the running-agent marks of the
  // layouts: closing a project counts terminal sessions only; the exit
  // counts structured sessions too, so a chat cell is offered for resume.
  std::shared_ptr<application::GetProjectWorkState> get_project_work_state;
  std::shared_ptr<application::GetAppExitWorkGuardState> get_app_exit_work_guard_state;
  std::shared_ptr<application::SnapshotRunningAgents> snapshot_running_agents;
  std::shared_ptr<application::SnapshotRunningAgents> snapshot_running_agents_on_exit;
  // The open windows, saved at the orderly shutdown.
  std::shared_ptr<application::SnapshotOpenWindows> snapshot_open_windows;

  // The opening's reconcile steps besides `reconcile_background_tasks`.
  std::shared_ptr<ReconcileLayouts> reconcile_layouts;
  std::shared_ptr<AppReconcileLiveState> reconcile_live_state;

  // Background tasks (starting one: `spawn_background_command`).
  std::shared_ptr<application::CancelBackgroundTask> cancel_background_task;
  std::shared_ptr<application::RetryBackgroundTask> retry_background_task;

  // Conversation logs (the CLI's view: `inspect_conversation`).
  std::shared_ptr<application::ReadConversationPage> read_conversation_page;
  std::shared_ptr<application::RotateConversationLog> rotate_conversation_log;

  // Projects.
  std::shared_ptr<application::CreateProject> create_project;
  std::shared_ptr<application::OpenProject> open_project;
  std::shared_ptr<application::CloseProject> close_project;
  std::shared_ptr<application::ListProjects> list_projects;
  std::shared_ptr<application::ReadProjectContext> read_project_context;
  std::shared_ptr<application::UpdateProjectContext> update_project_context;

  // Profiles and providers (the stored profiles: `list_profiles`).
  std::shared_ptr<application::DetectProfiles> detect_profiles;
  std::shared_ptr<application::SaveProfile> save_profile;
  std::shared_ptr<application::SaveOpenCodeProviderProfile> save_opencode_provider_profile;
  std::shared_ptr<application::SaveCodexProviderProfile> save_codex_provider_profile;
  std::shared_ptr<application::SaveClaudeProviderProfile> save_claude_provider_profile;
  std::shared_ptr<application::ListOpenCodeProviders> list_opencode_providers;
  std::shared_ptr<application::ListCodexProviders> list_codex_providers;
  std::shared_ptr<application::ListClaudeProviders> list_claude_providers;
  std::shared_ptr<application::CloneOpenCodeProfileFromSeed> clone_opencode_profile_from_seed;
  std::shared_ptr<application::DeleteProfile> delete_profile;
  std::shared_ptr<application::ConfigureProfiles> configure_profiles;
  std::shared_ptr<ListReferenceProfiles> list_reference_profiles;
  std::shared_ptr<application::FirstRunState> first_run_state;

  // Tickets and sprints.
  std::shared_ptr<application::issues::CreateIssue> create_issue;
  std::shared_ptr<application::issues::ReadIssue> read_issue;
  std::shared_ptr<application::issues::DeleteIssue> delete_issue;
  std::shared_ptr<application::issues::ListIssues> list_issues;
  std::shared_ptr<application::issues::UpdateIssue> update_issue;
  std::shared_ptr<application::issues::ReadIssueCarnet> read_issue_carnet;
  std::shared_ptr<application::issues::UpdateIssueCarnet> update_issue_carnet;
  std::shared_ptr<application::issues::LinkIssues> link_issues;
  std::shared_ptr<application::issues::UnlinkIssues> unlink_issues;
  std::shared_ptr<application::issues::AssignIssueAgent> assign_issue_agent;
  std::shared_ptr<application::sprints::CreateSprint> create_sprint;
  std::shared_ptr<application::sprints::ListSprints> list_sprints;
  std::shared_ptr<application::sprints::RenameSprint> rename_sprint;
  std::shared_ptr<application::sprints::ReorderSprints> reorder_sprints;
  std::shared_ptr<application::sprints::DeleteSprint> delete_sprint;
  std::shared_ptr<application::sprints::AssignTicketToSprint> assign_ticket_to_sprint;
  std::shared_ptr<application::sprints::UnassignTicketFromSprint> unassign_ticket_from_sprint;

  // The ticket assistant and the agents' MCP tool permissions.
  std::shared_ptr<application::OpenTicketAssistant> open_ticket_assistant;
  std::shared_ptr<application::CloseTicketAssistant> close_ticket_assistant;
  std::shared_ptr<application::ReadMcpToolPermissions> read_mcp_tool_permissions;
  std::shared_ptr<application::UpdateProjectMcpToolPermissions> update_project_mcp_tool_permissions;
  std::shared_ptr<application::UpdateAgentMcpToolPermissions> update_agent_mcp_tool_permissions;

  // Agents (listing: `list_agents`; the doors' launch: `launch_agent`).
  std::shared_ptr<application::CreateAgentFromScratch> create_agent_from_scratch;
  std::shared_ptr<application::ReadAgentContext> read_agent_context;
  std::shared_ptr<application::UpdateAgentContext> update_agent_context;
  std::shared_ptr<application::DeleteAgent> delete_agent;
  std::shared_ptr<application::ChangeAgentProfile> change_agent_profile;
  std::shared_ptr<application::ListResumableAgents> list_resumable_agents;
  std::shared_ptr<application::InspectConversation> inspect_conversation;
  // Stops the agents the agent waits on, transitively, then the agent.
  std::shared_ptr<application::StopLiveAgent> stop_live_agent;
  std::shared_ptr<application::AttachLiveAgent> attach_live_agent;

  // Permissions.
  std::shared_ptr<application::GetProjectPermissions> get_project_permissions;
  std::shared_ptr<application::UpdateProjectPermissions> update_project_permissions;
  std::shared_ptr<application::UpdateAgentPermissions> update_agent_permissions;
  std::shared_ptr<application::ResolveAgentPermissions> resolve_agent_permissions;
  std::shared_ptr<application::GetProjectSystemPermissions> get_project_system_permissions;
  std::shared_ptr<application::UpdateProjectSystemPermissions> update_project_system_permissions;
  std::shared_ptr<application::UpdateAgentSystemPermissions> update_agent_system_permissions;
  std::shared_ptr<application::ResolveAgentSystemPermissions> resolve_agent_system_permissions;

  // Templates.
  std::shared_ptr<application::CreateTemplate> create_template;
  std::shared_ptr<application::ReadTemplate> read_template;
  std::shared_ptr<application::UpdateTemplate> update_template;
  std::shared_ptr<application::ListTemplates> list_templates;
  std::shared_ptr<application::DeleteTemplate> delete_template;
  std::shared_ptr<application::CreateAgentFromTemplate> create_agent_from_template;
  std::shared_ptr<application::DetectAgentDrift> detect_agent_drift;
  std::shared_ptr<application::SyncAgentWithTemplate> sync_agent_with_template;

  // Git.
  std::shared_ptr<application::git::GitStatus> git_status;
  std::shared_ptr<application::git::GitStage> git_stage;
  std::shared_ptr<application::git::GitUnstage> git_unstage;
  std::shared_ptr<application::git::GitCommit> git_commit;
  std::shared_ptr<application::git::GitBranches> git_branches;
  std::shared_ptr<application::git::GitCheckout> git_checkout;
  std::shared_ptr<application::git::GitLog> git_log;
  std::shared_ptr<application::git::GitInit> git_init;
  std::shared_ptr<application::git::GitGraph> git_graph;

  // Skills.
  std::shared_ptr<application::CreateSkill> create_skill;
  std::shared_ptr<application::UpdateSkill> update_skill;
  std::shared_ptr<application::ListSkills> list_skills;
  std::shared_ptr<application::DeleteSkill> delete_skill;
  std::shared_ptr<application::AssignSkillToAgent> assign_skill_to_agent;
  std::shared_ptr<application::UnassignSkillFromAgent> unassign_skill_from_agent;

  // Memory (over the interim store and recall until the real ones land).
  std::shared_ptr<application::CreateMemory> create_memory;
  std::shared_ptr<application::UpdateMemory> update_memory;
  std::shared_ptr<application::ListMemories> list_memories;
  std::shared_ptr<application::GetMemory> get_memory;
  std::shared_ptr<application::DeleteMemory> delete_memory;
  std::shared_ptr<application::ReadMemoryIndex> read_memory_index;
  std::shared_ptr<application::ResolveMemoryLinks> resolve_memory_links;
  std::shared_ptr<application::RecallMemory> recall_memory;

 private:
  BackendCore() = default;

  CoreSettings settings_;
  std::optional<infrastructure::Sender<ReadyMessage>> completions_;
  std::unique_ptr<InboxSweeper> sweeper_;
  std::thread sink_thread_;
  std::unique_ptr<CompletionDispatcher> dispatcher_;
  std::function<void()> stop_wakes_;
  std::mutex turn_watches_mutex_;
  std::map<std::pair<domain::ProjectId, domain::AgentId>, std::unique_ptr<domain::TurnWatchHandle>>
      turn_watches_;
  mutable std::mutex watchers_mutex_;
  std::map<domain::ProjectId, std::unique_ptr<infrastructure::OrchestratorWatchHandle>> watchers_;
  mutable std::mutex mcp_servers_mutex_;
  std::map<domain::ProjectId, std::unique_ptr<infrastructure::McpServerHandle>> mcp_servers_;
  struct Timers;
  std::unique_ptr<Timers> timers_;
  std::unique_ptr<application::SessionLimitResumeWorker> resume_worker_;
  std::once_flag shut_;
};

}  // namespace kavo::backend::core
