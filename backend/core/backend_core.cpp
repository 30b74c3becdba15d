#include "backend/core/backend_core.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "application/agent/catalogue.hpp"
#include "application/agent/inspect.hpp"
#include "application/agent/lifecycle/change_profile.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/provider_catalogue.hpp"
#include "application/agent/provider_save.hpp"
#include "application/agent/resume.hpp"
#include "application/agent/session_limit.hpp"
#include "application/background.hpp"
#include "application/conversation/paginate.hpp"
#include "application/conversation/rotate.hpp"
#include "application/embedder/suggestion.hpp"
#include "application/git/usecases.hpp"
#include "application/health.hpp"
#include "application/issues/usecases.hpp"
#include "application/layout/snapshot.hpp"
#include "application/mcp_tool_permissions.hpp"
#include "application/memory/usecases.hpp"
#include "application/orchestrator/bookkeeping.hpp"
#include "application/orchestrator/context_guard.hpp"
#include "application/orchestrator/service.hpp"
#include "application/orchestrator/wake.hpp"
#include "application/permission.hpp"
#include "application/project/close.hpp"
#include "application/project/context.hpp"
#include "application/project/create.hpp"
#include "application/project/open.hpp"
#include "application/skill/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/system_permissions.hpp"
#include "application/template/sync.hpp"
#include "application/template/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/ticket_assistant.hpp"
#include "application/window/snapshot_windows.hpp"
#include "application/workstate/actions.hpp"
#include "application/workstate/exit_guard.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/endpoint.hpp"
#include "backend/core/interim/interim.hpp"
#include "backend/core/migration.hpp"
#include "backend/core/providers.hpp"
#include "backend/core/socket_path.hpp"
#include "backend/core/tool_invoker.hpp"
#include "base/invariant.hpp"
#include "base/lossy_utf8.hpp"
#include "diag/diag.hpp"
#include "domain/validation.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/assistant/preparation.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/conversation/registry.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/fileguard/rw_file_guard.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/git/repository.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/input/millis_clock.hpp"
#include "infrastructure/inspector/claude.hpp"
#include "infrastructure/inspector/claude_turn_watcher.hpp"
#include "infrastructure/issues/counter.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/server_handle.hpp"
#include "infrastructure/orchestrator/watcher.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/runtime_permission.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/scheduler/async_scheduler.hpp"
#include "infrastructure/scheduler/timer_executor.hpp"
#include "infrastructure/session/factory.hpp"
#include "infrastructure/sprints/store.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/device_session.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "infrastructure/store/permission.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/store/system_permission.hpp"
#include "infrastructure/store/template.hpp"
#include "infrastructure/store/window_state.hpp"

namespace kavo::backend::core {

// The timers of the session-limit service run on one I/O thread the core
// owns; their channel feeds the resume worker.
// The io_context lives on while anything holds the scheduler, whose
// timers belong to it.
struct BackendCore::Timers {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> work{io->get_executor()};
  std::optional<infrastructure::Sender<domain::ScheduledTask>> fired;
  std::thread thread;

  void stop() {
    work.reset();
    io->stop();
    if (thread.joinable()) thread.join();
    if (fired) fired->close();
  }
};

namespace {

class ReceiverStream final : public domain::Stream<domain::ScheduledTask> {
 public:
  explicit ReceiverStream(infrastructure::Receiver<domain::ScheduledTask> rx)
      : rx_(std::move(rx)) {}
  std::optional<domain::ScheduledTask> next() override { return rx_.next(); }

 private:
  infrastructure::Receiver<domain::ScheduledTask> rx_;
};

// The dispatcher's wakes, ended (as failed wakes) when the core stops,
// since a wake lasts as long as the agent's turn.
class StoppableWake final : public domain::AgentWakePort {
 public:
  explicit StoppableWake(std::shared_ptr<application::AgentWakeService> service)
      : service_(std::move(service)) {}
  Result<void, domain::WakeError> wake_agent(const domain::Project& project, domain::AgentId agent,
                                             const domain::WakeReason& reason) override {
    return service_->wake_agent(project, agent, reason, stop_.get_token());
  }
  void stop() { stop_.request_stop(); }

 private:
  std::shared_ptr<application::AgentWakeService> service_;
  std::stop_source stop_;
};

// A retry runs again what the runner started, as the runner kept it.
class RunnerArchive final : public application::BackgroundCommandArchive {
 public:
  explicit RunnerArchive(std::shared_ptr<infrastructure::CommandBackgroundRunner> runner)
      : runner_(std::move(runner)) {}
  std::optional<domain::SpawnSpec> spec_for(domain::TaskId task) override {
    return runner_->spec_for(task);
  }

 private:
  std::shared_ptr<infrastructure::CommandBackgroundRunner> runner_;
};

// The socket folder's candidate bases, in order: XDG_RUNTIME_DIR, TMPDIR,
// /tmp.
std::vector<std::string> socket_bases(const CoreEnvironment& env) {
  std::vector<std::string> bases;
  if (env.xdg_runtime_dir) bases.push_back(*env.xdg_runtime_dir);
  if (env.tmpdir) bases.push_back(*env.tmpdir);
  bases.emplace_back("/tmp");
  return bases;
}

}  // namespace

application::ListProfilesOutput ListReferenceProfiles::execute() const {
  return {application::selectable_reference_profiles()};
}

CoreSettings CoreSettings::from_process() {
  CoreSettings settings{CoreEnvironment::from_process(), {}, {}, {}};
  settings.mcp_endpoint = [bases = socket_bases(settings.env)](domain::ProjectId project) {
    return infrastructure::mcp_endpoint_in(project, bases);
  };
  return settings;
}

std::unique_ptr<BackendCore> BackendCore::build(const std::filesystem::path& data_dir,
                                                CoreSettings settings) {
  std::unique_ptr<BackendCore> core(new BackendCore());
  BackendCore& c = *core;
  c.settings_ = std::move(settings);
  auto bus = std::make_shared<infrastructure::AsyncBroadcastEventBus>();
  c.event_bus = bus;
  c.clock = std::make_shared<infrastructure::SystemClock>();
  c.ids = std::make_shared<infrastructure::UuidGenerator>();
  c.fs = std::make_shared<infrastructure::LocalFileSystem>();
  // Stores rooted at the folder as text, invalid UTF-8 replaced.
  c.data_dir = lossy_utf8(data_dir.native());
  namespace store = infrastructure::store;
  c.project_store = std::make_shared<store::project::FsProjectStore>(c.data_dir, c.fs);
  c.window_state_store =
      std::make_shared<store::window_state::FsWindowStateStore>(c.data_dir, c.fs);
  c.device_session_store =
      std::make_shared<store::device_session::FsDeviceSessionStore>(c.data_dir);
  c.profile_store = std::make_shared<store::profile::FsProfileStore>(c.data_dir, c.fs);
  c.secret_store = std::make_shared<store::secrets::FsSecretStore>(c.data_dir, c.fs);
  c.skill_store = std::make_shared<store::skill::FsSkillStore>(c.data_dir, c.fs);
  c.template_store = std::make_shared<store::template_::FsTemplateStore>(c.data_dir, c.fs);
  c.agent_contexts = std::make_shared<store::context::KavoiContextStore>(c.fs);
  c.list_agents = std::make_shared<application::ListAgents>(c.agent_contexts);
  c.list_profiles = std::make_shared<application::ListProfiles>(c.profile_store);
  c.home = home_folder_text(c.settings_.env);

  c.create_project = std::make_shared<application::CreateProject>(c.project_store, c.fs, c.ids,
                                                                  c.clock, c.event_bus);
  c.open_project = std::make_shared<application::OpenProject>(c.project_store, c.fs);
  c.close_project = std::make_shared<application::CloseProject>(c.project_store);
  c.list_projects = std::make_shared<application::ListProjects>(c.project_store);
  c.health = std::make_shared<application::HealthUseCase>(c.clock, c.ids, c.event_bus);
  c.read_project_context = std::make_shared<application::ReadProjectContext>(c.fs);
  c.update_project_context = std::make_shared<application::UpdateProjectContext>(c.fs);

  // Profiles and providers; the provider and reference listers hold no
  // state.
  const std::shared_ptr<domain::AgentRuntime> runtime =
      std::make_shared<infrastructure::CliAgentRuntime>(
          std::make_shared<infrastructure::LocalProcessSpawner>());
  c.detect_profiles = std::make_shared<application::DetectProfiles>(runtime);
  c.save_profile = std::make_shared<application::SaveProfile>(c.profile_store);
  c.save_opencode_provider_profile = std::make_shared<application::SaveOpenCodeProviderProfile>(
      c.profile_store, c.secret_store, c.ids);
  c.save_codex_provider_profile = std::make_shared<application::SaveCodexProviderProfile>(
      c.profile_store, c.secret_store, c.ids);
  c.save_claude_provider_profile = std::make_shared<application::SaveClaudeProviderProfile>(
      c.profile_store, c.secret_store, c.ids);
  c.list_opencode_providers = std::make_shared<application::ListOpenCodeProviders>();
  c.list_codex_providers = std::make_shared<application::ListCodexProviders>();
  c.list_claude_providers = std::make_shared<application::ListClaudeProviders>();
  c.clone_opencode_profile_from_seed =
      std::make_shared<application::CloneOpenCodeProfileFromSeed>(c.profile_store, c.ids);
  c.delete_profile = std::make_shared<application::DeleteProfile>(c.profile_store, c.secret_store);
  c.configure_profiles = std::make_shared<application::ConfigureProfiles>(c.profile_store);
  c.list_reference_profiles = std::make_shared<ListReferenceProfiles>();
  c.first_run_state = std::make_shared<application::FirstRunState>(c.profile_store);

  // Tickets and sprints: the project-folder stores hold no root.
  auto issues = std::make_shared<infrastructure::issues::FsIssueStore>();
  auto numbers = std::make_shared<infrastructure::issues::FsIssueNumberAllocator>();
  auto sprints = std::make_shared<infrastructure::sprints::FsSprintStore>();
  namespace is = application::issues;
  namespace sp = application::sprints;
  c.create_issue = std::make_shared<is::CreateIssue>(issues, numbers, c.agent_contexts, c.ids,
                                                     c.clock, c.event_bus);
  c.read_issue = std::make_shared<is::ReadIssue>(issues);
  c.delete_issue = std::make_shared<is::DeleteIssue>(issues, c.event_bus);
  c.list_issues = std::make_shared<is::ListIssues>(issues);
  c.update_issue =
      std::make_shared<is::UpdateIssue>(issues, c.agent_contexts, c.clock, c.event_bus);
  c.read_issue_carnet = std::make_shared<is::ReadIssueCarnet>(issues);
  c.update_issue_carnet = std::make_shared<is::UpdateIssueCarnet>(issues, c.clock, c.event_bus);
  c.link_issues = std::make_shared<is::LinkIssues>(issues, c.clock, c.event_bus);
  c.unlink_issues = std::make_shared<is::UnlinkIssues>(issues, c.clock, c.event_bus);
  c.assign_issue_agent =
      std::make_shared<is::AssignIssueAgent>(issues, c.agent_contexts, c.clock, c.event_bus);
  c.create_sprint = std::make_shared<sp::CreateSprint>(sprints, c.ids, c.clock, c.event_bus);
  c.list_sprints = std::make_shared<sp::ListSprints>(sprints, issues);
  c.rename_sprint = std::make_shared<sp::RenameSprint>(sprints, c.clock, c.event_bus);
  c.reorder_sprints = std::make_shared<sp::ReorderSprints>(sprints, c.clock, c.event_bus);
  c.delete_sprint = std::make_shared<sp::DeleteSprint>(sprints, issues, c.clock, c.event_bus);
  c.assign_ticket_to_sprint =
      std::make_shared<sp::AssignTicketToSprint>(sprints, issues, c.clock, c.event_bus);
  c.unassign_ticket_from_sprint =
      std::make_shared<sp::UnassignTicketFromSprint>(issues, c.clock, c.event_bus);

  // The active embedder: the last stored profile, else none; read on a
  // thread of its own, whatever runs on the caller's.
  auto embedders = std::make_shared<store::profile::FsEmbedderProfileStore>(c.data_dir, c.fs);
  c.embedder_profile_store = embedders;
  c.active_embedder = domain::EmbedderProfile::none();
  std::thread([&c, embedders] {
    if (auto listed = embedders->list(); listed && !listed->empty())
      c.active_embedder = listed->back();
  }).join();
  c.memory_store = std::make_shared<interim::InterimMemoryStore>();
  c.memory_recall = std::make_shared<interim::InterimMemoryRecall>();
  c.embedder_prompt_store = std::make_shared<interim::InterimEmbedderPromptStore>();
  c.embedder_env = std::make_shared<interim::InterimEmbedderEnvInspector>();
  c.check_embedder_suggestion = std::make_shared<application::CheckEmbedderSuggestion>(
      c.embedder_profile_store, c.memory_store, c.embedder_prompt_store, c.embedder_env,
      c.event_bus);
  c.turn_watcher = std::make_shared<infrastructure::ClaudeTranscriptTurnWatcher>(c.home, c.fs);

  c.pty = infrastructure::PtyAdapter::with_sandbox_enforcer(infrastructure::PtyAdapter::create(),
                                                            infrastructure::default_enforcer());

  c.mailbox = std::make_shared<infrastructure::InMemoryMailbox>();
  c.inbox = infrastructure::MediatedInbox::with_events(
      infrastructure::MediatedInbox::with_pty(
          c.mailbox, std::make_shared<infrastructure::SystemMillisClock>(), c.pty),
      bus);
  c.sweeper_ = std::make_unique<InboxSweeper>([inbox = c.inbox] { inbox->sweep_stalled(); },
                                              c.settings_.workers.sweep_period);

  c.background_tasks = std::make_shared<AppBackgroundTaskStore>(c.project_store);
  auto [tx, rx] = infrastructure::make_channel<ReadyMessage>();
  c.completions_.emplace(tx);
  c.background_runner = std::make_shared<infrastructure::CommandBackgroundRunner>(c.pty, c.clock);
  auto sink = std::make_shared<infrastructure::BackgroundCompletionSink>(c.background_tasks, tx);
  c.sink_thread_ =
      infrastructure::BackgroundCompletionSink::start_from_runner(sink, *c.background_runner);

  c.spawn_background_command = std::make_shared<application::SpawnBackgroundCommand>(
      c.background_tasks, c.background_runner, c.clock, c.ids);
  c.cancel_background_task =
      std::make_shared<application::CancelBackgroundTask>(c.background_tasks, c.background_runner);
  c.retry_background_task = std::make_shared<application::RetryBackgroundTask>(
      c.background_tasks, std::make_shared<RunnerArchive>(c.background_runner),
      c.spawn_background_command);

  // Agents: the registries and the two launchers over the same
  // collaborators; only the structured one has the session factory.
  c.terminal_sessions = std::make_shared<application::TerminalSessions>();
  c.structured_sessions = std::make_shared<application::StructuredSessions>();
  c.agent_processes = std::make_shared<infrastructure::ProcAgentProcessRegistry>();
  c.tool_policies = std::make_shared<infrastructure::ToolPolicyRegistry>();
  c.mcp_tool_permissions =
      std::make_shared<infrastructure::store::mcp_tool_permission::FsMcpToolPermissionStore>(c.fs);
  c.ticket_tools = std::make_shared<LateBoundTicketToolProvider>();
  c.template_tools = std::make_shared<LateBoundTemplateToolProvider>();
  c.tool_invoker = std::make_shared<LateBoundOpenAiToolInvoker>();
  auto factory = std::make_shared<infrastructure::StructuredSessionFactory>(
      infrastructure::StructuredSessionFactory()
          .with_sandbox_enforcer(infrastructure::default_enforcer())
          .with_tool_invoker(c.tool_invoker));
  auto permissions = std::make_shared<infrastructure::store::permission::FsPermissionStore>(c.fs);
  auto system_permissions =
      std::make_shared<infrastructure::store::system_permission::FsSystemPermissionStore>(c.fs);

  // The ticket assistant: its turn children are registered, so the MCP
  // server knows its calls and applies its policy.
  auto preparer = std::make_shared<infrastructure::TicketAssistantEnvironmentPreparer>(
      c.fs, runtime,
      [&c](const domain::Project& p, std::string_view requester) {
        return c.assistant_runtime_for(p, requester);
      },
      c.secret_store);
  c.open_ticket_assistant = std::make_shared<application::OpenTicketAssistant>(
      application::OpenTicketAssistant(
          {issues, c.profile_store,
           std::make_shared<infrastructure::FsAssistantContextStore>(c.data_dir, c.fs), preparer,
           factory, c.structured_sessions, c.tool_policies, c.event_bus, c.data_dir})
          .with_system_permission_store(system_permissions)
          .with_agent_processes(c.agent_processes));
  c.close_ticket_assistant = std::make_shared<application::CloseTicketAssistant>(
      c.structured_sessions, c.tool_policies, c.event_bus);

  c.get_project_permissions = std::make_shared<application::GetProjectPermissions>(permissions);
  c.update_project_permissions =
      std::make_shared<application::UpdateProjectPermissions>(permissions);
  c.update_agent_permissions = std::make_shared<application::UpdateAgentPermissions>(permissions);
  c.resolve_agent_permissions = std::make_shared<application::ResolveAgentPermissions>(permissions);
  c.get_project_system_permissions =
      std::make_shared<application::GetProjectSystemPermissions>(system_permissions);
  c.update_project_system_permissions =
      std::make_shared<application::UpdateProjectSystemPermissions>(system_permissions);
  c.update_agent_system_permissions =
      std::make_shared<application::UpdateAgentSystemPermissions>(system_permissions);
  c.resolve_agent_system_permissions = std::make_shared<application::ResolveAgentSystemPermissions>(
      system_permissions, std::make_shared<infrastructure::ReadOnlyRuntimePermissionProbe>());

  // The MCP tool catalogue is built in; a bad one is a broken build.
  const auto names = [](std::span<const std::string_view> tools) {
    return std::vector<std::string>(tools.begin(), tools.end());
  };
  auto catalogue = application::McpToolPermissionCatalogue::create(names(read_only_mcp_tools()),
                                                                   names(write_mcp_tools()));
  if (!catalogue)
    invariant_failed("MCP tool catalogue classification is valid: " +
                     application::debug_string(catalogue.error()));
  c.read_mcp_tool_permissions =
      std::make_shared<application::ReadMcpToolPermissions>(*catalogue, c.mcp_tool_permissions);
  c.update_project_mcp_tool_permissions =
      std::make_shared<application::UpdateProjectMcpToolPermissions>(*catalogue,
                                                                     c.mcp_tool_permissions);
  c.update_agent_mcp_tool_permissions =
      std::make_shared<application::UpdateAgentMcpToolPermissions>(*catalogue,
                                                                   c.mcp_tool_permissions);

  c.create_agent_from_scratch = std::make_shared<application::CreateAgentFromScratch>(
      c.agent_contexts, c.fs, c.ids, c.event_bus);
  c.read_agent_context = std::make_shared<application::ReadAgentContext>(c.agent_contexts);
  c.update_agent_context = std::make_shared<application::UpdateAgentContext>(c.agent_contexts);
  c.delete_agent = std::make_shared<application::DeleteAgent>(c.agent_contexts, c.event_bus);
  auto projectors = std::make_shared<application::PermissionProjectorRegistry>(
      application::PermissionProjectorRegistry::create()
          .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
          .with(std::make_shared<infrastructure::CodexPermissionProjector>()));
  const application::LaunchAgentPorts ports{c.agent_contexts,
                                            c.profile_store,
                                            runtime,
                                            c.fs,
                                            c.pty,
                                            c.skill_store,
                                            c.terminal_sessions,
                                            c.event_bus,
                                            c.ids,
                                            c.memory_recall,
                                            c.check_embedder_suggestion,
                                            c.agent_processes};
  auto launcher = [&](bool structured) {
    auto launch =
        application::LaunchAgent(ports, structured)
            .with_permission_store(permissions)
            .with_system_permission_store(system_permissions)
            .with_handoff_provider(std::make_shared<AppHandoffProvider>())
            .with_provider_session_provider(std::make_shared<AppProviderSessionProvider>())
            .with_permission_projectors(projectors)
            .with_live_state_lean(std::make_shared<AppLiveStateLeanProvider>(c.clock))
            .with_secret_store(c.secret_store);
    if (structured) launch = std::move(launch).with_structured(factory, c.structured_sessions);
    return std::make_shared<application::LaunchAgent>(std::move(launch));
  };
  c.launch_agent = launcher(false);
  c.structured_launch_agent = launcher(true);
  c.close_terminal = std::make_shared<application::CloseTerminal>(c.pty, c.terminal_sessions);
  c.open_terminal =
      std::make_shared<application::OpenTerminal>(c.pty, c.terminal_sessions, c.event_bus);
  c.write_to_terminal = std::make_shared<application::WriteToTerminal>(c.pty, c.terminal_sessions);
  c.resize_terminal = std::make_shared<application::ResizeTerminal>(c.pty, c.terminal_sessions);
  c.change_agent_profile = std::make_shared<application::ChangeAgentProfile>(
      application::ChangeAgentProfile(c.agent_contexts, c.profile_store, c.project_store, c.fs,
                                      c.terminal_sessions, c.pty, c.launch_agent, c.event_bus)
          .with_structured(c.structured_sessions)
          .with_permission_projectors(projectors)
          .with_agent_processes(c.agent_processes));
  c.list_resumable_agents =
      std::make_shared<application::ListResumableAgents>(c.fs, c.agent_contexts, c.profile_store);
  const auto handoffs = std::make_shared<AppHandoffProvider>();
  const auto archives = std::make_shared<AppConversationArchiveProvider>();
  c.read_conversation_page = std::make_shared<application::ReadConversationPage>(archives);
  c.rotate_conversation_log =
      std::make_shared<application::RotateConversationLog>(archives, handoffs);
  c.inspect_conversation = std::make_shared<application::InspectConversation>(
      std::vector<std::shared_ptr<domain::SessionInspector>>{
          std::make_shared<infrastructure::ClaudeTranscriptInspector>(c.home, c.fs)},
      c.agent_contexts, c.profile_store);

  c.create_template = std::make_shared<application::CreateTemplate>(c.template_store, c.ids);
  c.read_template = std::make_shared<application::ReadTemplate>(c.template_store);
  c.update_template = std::make_shared<application::UpdateTemplate>(c.template_store, c.event_bus);
  c.list_templates = std::make_shared<application::ListTemplates>(c.template_store);
  c.delete_template = std::make_shared<application::DeleteTemplate>(c.template_store);
  c.create_agent_from_template = std::make_shared<application::CreateAgentFromTemplate>(
      c.template_store, c.agent_contexts, c.fs, c.ids, c.event_bus);
  c.detect_agent_drift = std::make_shared<application::DetectAgentDrift>(
      c.template_store, c.agent_contexts, c.event_bus);
  c.sync_agent_with_template = std::make_shared<application::SyncAgentWithTemplate>(
      c.template_store, c.agent_contexts, c.event_bus);

  namespace git = application::git;
  auto repository = std::make_shared<infrastructure::git::LibGitRepository>();
  c.git_status = std::make_shared<git::GitStatus>(repository);
  c.git_stage = std::make_shared<git::GitStage>(repository);
  c.git_unstage = std::make_shared<git::GitUnstage>(repository);
  c.git_commit = std::make_shared<git::GitCommit>(repository, c.event_bus);
  c.git_branches = std::make_shared<git::GitBranches>(repository);
  c.git_checkout = std::make_shared<git::GitCheckout>(repository, c.event_bus);
  c.git_log = std::make_shared<git::GitLog>(repository);
  c.git_init = std::make_shared<git::GitInit>(repository, c.event_bus);
  c.git_graph = std::make_shared<git::GitGraph>(repository);

  c.create_skill = std::make_shared<application::CreateSkill>(c.skill_store, c.ids);
  c.update_skill = std::make_shared<application::UpdateSkill>(c.skill_store);
  c.list_skills = std::make_shared<application::ListSkills>(c.skill_store);
  c.delete_skill = std::make_shared<application::DeleteSkill>(c.skill_store);
  c.assign_skill_to_agent =
      std::make_shared<application::AssignSkillToAgent>(c.agent_contexts, c.event_bus);
  c.unassign_skill_from_agent =
      std::make_shared<application::UnassignSkillFromAgent>(c.agent_contexts, c.event_bus);

  c.create_memory = std::make_shared<application::CreateMemory>(c.memory_store, c.event_bus);
  c.update_memory = std::make_shared<application::UpdateMemory>(c.memory_store, c.event_bus);
  c.list_memories = std::make_shared<application::ListMemories>(c.memory_store);
  c.get_memory = std::make_shared<application::GetMemory>(c.memory_store);
  c.delete_memory = std::make_shared<application::DeleteMemory>(c.memory_store, c.event_bus);
  c.read_memory_index = std::make_shared<application::ReadMemoryIndex>(c.memory_store);
  c.resolve_memory_links = std::make_shared<application::ResolveMemoryLinks>(c.memory_store);
  c.recall_memory = std::make_shared<application::RecallMemory>(c.memory_recall);

  // Wake: the dispatcher wakes owners through the core's wake service
  // unless the settings name another port.
  c.wake_sessions =
      std::make_shared<AppWakeSessionProvider>(c.structured_launch_agent, c.structured_sessions);
  c.wake_service = std::make_shared<application::AgentWakeService>(
      c.inbox, c.inbox, c.mailbox, c.background_tasks, c.wake_sessions, c.event_bus);
  std::shared_ptr<domain::AgentWakePort> wake = c.settings_.wake;
  if (!wake) {
    auto stoppable = std::make_shared<StoppableWake>(c.wake_service);
    c.stop_wakes_ = [stoppable] { stoppable->stop(); };
    wake = stoppable;
  }
  c.dispatcher_ = std::make_unique<CompletionDispatcher>(c.clock, c.project_store, wake, c.inbox,
                                                         std::move(rx), tx, c.settings_.workers);
  c.reconcile_background_tasks = std::make_shared<AppReconcileBackgroundTasks>(
      c.project_store, c.background_tasks, c.clock, std::move(tx));

  // Session limits: the scheduler's timers on the core's I/O thread, the
  // resume worker on the timers' channel.
  c.timers_ = std::make_unique<Timers>();
  auto [fired_tx, fired_rx] = infrastructure::make_channel<domain::ScheduledTask>();
  c.timers_->fired.emplace(fired_tx);
  auto scheduler = std::shared_ptr<infrastructure::AsyncScheduler>(
      new infrastructure::AsyncScheduler(
          infrastructure::TimerExecutor{c.timers_->io->get_executor()}, std::move(fired_tx),
          c.clock),
      [io = c.timers_->io](infrastructure::AsyncScheduler* s) { delete s; });
  c.timers_->thread = std::thread([io = c.timers_->io] { io->run(); });
  c.resume_map = std::make_shared<ResumeMap>();
  auto resumer = std::make_shared<AppAgentResumer>(
      c.launch_agent, c.inbox, c.resume_map,
      [&c](const domain::Project& p, domain::AgentId a) { return c.runtime_for(p, a); });
  c.session_limits =
      std::make_shared<application::SessionLimitService>(c.clock, scheduler, c.event_bus, resumer);
  c.resume_worker_ = std::make_unique<application::SessionLimitResumeWorker>(
      std::make_unique<ReceiverStream>(std::move(fired_rx)), c.session_limits);

  // The orchestrator.
  auto file_guard = std::make_shared<infrastructure::RwFileGuard>();
  application::ContextGuardUseCases guard{
      std::make_shared<application::ReadContext>(file_guard, c.agent_contexts, c.fs),
      std::make_shared<application::ProposeContext>(file_guard, c.agent_contexts, c.fs, c.clock),
      std::make_shared<application::ReadMemory>(file_guard, c.memory_store),
      std::make_shared<application::WriteMemory>(file_guard, c.memory_store)};
  auto orchestrator =
      application::OrchestratorService(c.create_agent_from_scratch, c.structured_launch_agent,
                                       c.list_agents, c.close_terminal, c.update_agent_context,
                                       c.create_skill, c.profile_store, c.terminal_sessions)
          .with_input_mediator(c.inbox, c.mailbox)
          .with_conversations(
              std::make_shared<infrastructure::conversation::InMemoryConversationRegistry>())
          .with_events(c.event_bus)
          .with_mcp_runtime_provider(std::make_shared<AppMcpRuntimeProvider>(
              [&c](const domain::Project& p, domain::AgentId a) { return c.runtime_for(p, a); }))
          .with_record_turn(std::make_shared<AppRecordTurnProvider>(), c.clock)
          .with_context_guard(std::move(guard))
          .with_memory_harvest(
              std::make_shared<application::HarvestMemoryFromTurn>(c.memory_store, c.event_bus))
          .with_read_skill(std::make_shared<application::ReadSkill>(c.skill_store))
          .with_live_state(std::make_shared<AppLiveStateProvider>(c.clock))
          .with_live_state_read(std::make_shared<AppLiveStateReadProvider>(c.clock))
          .with_ask_liveness_probe(AskLivenessProbe(c.home, c.fs));
  orchestrator.ask_rendezvous_ceiling =
      rendezvous_ceiling(c.settings_.env.ask_rendezvous_ceiling_ms);
  c.orchestrator = std::make_shared<application::OrchestratorService>(
      std::move(orchestrator)
          .with_structured(c.structured_sessions)
          .with_background_tasks(c.background_tasks, c.clock)
          .with_session_limits(c.session_limits)
          .with_spawn_background_command(c.spawn_background_command));

  c.tool_invoker->bind(std::make_shared<AppOpenAiToolInvoker>(
      c.orchestrator, c.project_store, c.tool_policies, c.mcp_tool_permissions, c.ticket_tools,
      c.template_tools));

  // The cascade is set before any door can stop an agent.
  const application::LiveSessions live(c.terminal_sessions, c.structured_sessions);
  c.get_project_work_state = std::make_shared<application::GetProjectWorkState>(
      application::GetProjectWorkState(c.agent_contexts, live, c.inbox, c.mailbox)
          .with_conversation_sources(handoffs, std::make_shared<AppConversationLogProvider>())
          .with_background_tasks(c.background_tasks));
  c.get_app_exit_work_guard_state =
      std::make_shared<application::GetAppExitWorkGuardState>(c.get_project_work_state);
  c.snapshot_running_agents = std::make_shared<application::SnapshotRunningAgents>(
      c.project_store, c.fs, c.terminal_sessions);
  c.snapshot_running_agents_on_exit = std::make_shared<application::SnapshotRunningAgents>(
      c.project_store, c.fs, std::make_shared<application::LiveSessions>(live));
  c.snapshot_open_windows =
      std::make_shared<application::SnapshotOpenWindows>(c.window_state_store);
  c.reconcile_layouts = std::make_shared<ReconcileLayouts>(c.project_store, c.fs);
  c.reconcile_live_state = std::make_shared<AppReconcileLiveState>(
      c.project_store, std::make_shared<application::LiveSessions>(live), c.clock,
      [](std::string_view root) -> std::unique_ptr<domain::LiveStateStore> {
        return std::make_unique<infrastructure::store::live_state::FsLiveStateStore>(root);
      });
  c.stop_live_agent = std::make_shared<application::StopLiveAgent>(
      application::StopLiveAgent(live, c.close_terminal).with_cascade(c.inbox, c.orchestrator));
  c.attach_live_agent = std::make_shared<application::AttachLiveAgent>(live);
  return core;
}

BackendCore::~BackendCore() { shutdown(); }

void BackendCore::shutdown() {
  std::call_once(shut_, [this] {
    for (const auto& project : open_project_ids()) stop_orchestrator_watch(project);
    decltype(mcp_servers_) servers;
    {
      std::lock_guard lock(mcp_servers_mutex_);
      servers.swap(mcp_servers_);
    }
    servers.clear();
    // Asks in progress end as cancelled; the invoker's hold on the
    // orchestrator (through the session factory) is released.
    if (orchestrator) orchestrator->shutdown();
    if (tool_invoker) tool_invoker->bind(nullptr);
    decltype(turn_watches_) watches;
    {
      std::lock_guard lock(turn_watches_mutex_);
      watches.swap(turn_watches_);
    }
    watches.clear();
    if (stop_wakes_) stop_wakes_();
    // Both channels close; each worker ends once it has drained its own.
    if (completions_) completions_->close();
    if (timers_ && timers_->fired) timers_->fired->close();
    // Joined in the reverse order of their start: the resume worker, the
    // timers, the dispatcher, the sink, the sweeper.
    resume_worker_.reset();
    if (timers_) timers_->stop();
    if (dispatcher_) dispatcher_->stop();
    // The runner's end ends its completion stream, and so the sink; the
    // runner itself may live on in use cases the doors hold.
    if (background_runner) background_runner->shutdown();
    if (sink_thread_.joinable()) sink_thread_.join();
    if (sweeper_) sweeper_->stop();
    reconcile_background_tasks.reset();
    dispatcher_.reset();
    sweeper_.reset();
  });
}

void BackendCore::ensure_mcp_server(const domain::Project& project) {
  std::lock_guard lock(mcp_servers_mutex_);
  if (mcp_servers_.contains(project.id)) return;
  const auto path = settings_.mcp_endpoint ? settings_.mcp_endpoint(project.id) : std::nullopt;
  if (!path) return;
  // Another instance's live socket is left alone; nothing is registered,
  // so a later open tries again.
  if (auto ready = prepare_socket_path(*path); !ready) {
    diag::diag(
        fmt::format("[mcp] server not started: project={} err={}", project.id, ready.error()));
    return;
  }
  auto publish = [bus = event_bus](const domain::DomainEvent& e) { bus->publish(e); };
  auto release = ready_sink([orchestrator = orchestrator, project](domain::AgentId agent) {
    orchestrator->release_agent_cold_start(project, agent);
  });
  auto server = infrastructure::McpServer(project, orchestrator)
                    .with_events(publish)
                    .with_ready_sink([release](const std::string& r) { release(r); })
                    .with_ticket_tools(ticket_tools)
                    .with_template_tools(template_tools)
                    .with_tool_policies(tool_policies)
                    .with_mcp_tool_permissions(mcp_tool_permissions);
  auto handle =
      std::make_unique<infrastructure::McpServerHandle>(infrastructure::McpServerHandle::start(
          *path, std::move(server), project.id, agent_processes));
  if (!handle->listening()) {
    diag::diag(
        fmt::format("[mcp] server not started: project={} err=bind failed: {}", project.id, *path));
    return;
  }
  mcp_servers_.emplace(project.id, std::move(handle));
}

void BackendCore::stop_mcp_server(domain::ProjectId project) {
  std::unique_ptr<infrastructure::McpServerHandle> handle;
  {
    std::lock_guard lock(mcp_servers_mutex_);
    const auto it = mcp_servers_.find(project);
    if (it == mcp_servers_.end()) return;
    handle = std::move(it->second);
    mcp_servers_.erase(it);
  }
  handle->stop();
}

bool BackendCore::has_mcp_server(domain::ProjectId project) const {
  std::lock_guard lock(mcp_servers_mutex_);
  return mcp_servers_.contains(project);
}

void BackendCore::ensure_orchestrator_watch(const domain::Project& project) {
  {
    std::lock_guard lock(watchers_mutex_);
    if (!watchers_.contains(project.id))
      watchers_.emplace(
          project.id,
          std::make_unique<infrastructure::OrchestratorWatchHandle>(
              infrastructure::FsOrchestratorWatcher::start(
                  project, orchestrator, agent_contexts,
                  infrastructure::RequestToolGate{tool_policies, mcp_tool_permissions},
                  [bus = event_bus](const domain::DomainEvent& e) { bus->publish(e); })));
  }
  // Also for a registered project: a server whose start failed is retried.
  ensure_mcp_server(project);
}

void BackendCore::stop_orchestrator_watch(domain::ProjectId project) {
  std::unique_ptr<infrastructure::OrchestratorWatchHandle> handle;
  {
    std::lock_guard lock(watchers_mutex_);
    const auto it = watchers_.find(project);
    if (it != watchers_.end()) {
      handle = std::move(it->second);
      watchers_.erase(it);
    }
  }
  if (handle) {
    handle->stop();
    handle.reset();
  }
  stop_mcp_server(project);
}

std::vector<domain::ProjectId> BackendCore::open_project_ids() const {
  std::lock_guard lock(watchers_mutex_);
  std::vector<domain::ProjectId> ids;
  ids.reserve(watchers_.size());
  for (const auto& [id, _] : watchers_) ids.push_back(id);
  return ids;
}

void BackendCore::remember_launch(const domain::Project& project, domain::AgentId agent,
                                  std::uint16_t rows, std::uint16_t cols) {
  resume_map->put(project.id, agent, ResumeContext{project, rows, cols});
}

void BackendCore::bind_ticket_tool_provider(
    std::shared_ptr<infrastructure::TicketToolProvider> provider) {
  ticket_tools->bind(std::move(provider));
}

void BackendCore::bind_template_tool_provider(
    std::shared_ptr<infrastructure::TemplateToolProvider> provider) {
  template_tools->bind(std::move(provider));
}

std::optional<domain::McpRuntime> BackendCore::assistant_runtime_for(
    const domain::Project& project, std::string_view requester) const {
  auto exe = kavo_exe_path(settings_.env);
  if (!exe || !settings_.mcp_endpoint) return std::nullopt;
  auto endpoint = settings_.mcp_endpoint(project.id);
  if (!endpoint) return std::nullopt;
  return domain::McpRuntime{std::move(*exe), std::move(*endpoint), project_simple_id(project.id),
                            std::string(requester)};
}

std::optional<domain::McpRuntime> BackendCore::runtime_for(const domain::Project& project,
                                                           domain::AgentId agent) const {
  auto exe = kavo_exe_path(settings_.env);
  if (!exe || !settings_.mcp_endpoint) return std::nullopt;
  auto endpoint = settings_.mcp_endpoint(project.id);
  if (!endpoint) return std::nullopt;
  return mcp_runtime(std::move(*exe), std::move(*endpoint), project.id, agent);
}

void BackendCore::migrate_claude_run_dirs(const domain::Project& project) {
  migrate_run_dirs(
      project, *list_agents, *list_profiles,
      [this](const domain::Project& p, domain::AgentId a) { return runtime_for(p, a); });
}

void BackendCore::arm_turn_watch(domain::ProjectId project, std::string_view project_root,
                                 domain::AgentId agent, const domain::AgentProfile& profile,
                                 std::optional<std::string> conversation) {
  if (!turn_watcher->supports(profile)) return;
  const std::string run = run_folder_text(project_root, agent);
  if (!domain::validation::is_absolute_slash_unc_or_drive(run)) return;
  auto handle = std::make_unique<domain::TurnWatchHandle>(turn_watcher->watch(
      agent, std::move(conversation), run, [inbox = inbox, project](domain::AgentId a) {
        inbox->turn_ended({project, a});
      }));
  std::unique_ptr<domain::TurnWatchHandle> replaced;
  {
    std::lock_guard lock(turn_watches_mutex_);
    replaced = std::exchange(turn_watches_[{project, agent}], std::move(handle));
  }
  // The earlier watch stops here, outside the lock.
}

void BackendCore::stop_turn_watch(domain::ProjectId project, domain::AgentId agent) {
  std::unique_ptr<domain::TurnWatchHandle> stopped;
  {
    std::lock_guard lock(turn_watches_mutex_);
    const auto it = turn_watches_.find({project, agent});
    if (it == turn_watches_.end()) return;
    stopped = std::move(it->second);
    turn_watches_.erase(it);
  }
}

}  // namespace kavo::backend::core
