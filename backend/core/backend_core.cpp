#include "backend/core/backend_core.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>

#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/session_limit.hpp"
#include "application/agent/usecases.hpp"
#include "application/orchestrator/service.hpp"
#include "application/orchestrator/wake.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/core/door_launch.hpp"
#include "backend/core/endpoint.hpp"
#include "backend/core/late_bound.hpp"
#include "backend/core/migration.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/conversations.hpp"
#include "backend/core/modules/git.hpp"
#include "backend/core/modules/layouts.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/plugins.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/skills.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/core/reconcile.hpp"
#include "backend/core/resume.hpp"
#include "backend/core/socket_path.hpp"
#include "backend/core/task_router.hpp"
#include "backend/core/tool_invoker.hpp"
#include "base/lossy_utf8.hpp"
#include "diag/diag.hpp"
#include "domain/validation.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/assistant/preparation.hpp"
#include "infrastructure/background_task/runner.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/git/repository.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/input/millis_clock.hpp"
#include "infrastructure/inspector/claude_turn_watcher.hpp"
#include "infrastructure/issues/counter.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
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
#include "infrastructure/store/embedder/embedder.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "infrastructure/store/memory/note_store.hpp"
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
// How soon an agent whose program has exited stops being live.
constexpr std::chrono::milliseconds kEndedAgentSweep{500};

struct BackendCore::Timers {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> work{io->get_executor()};
  std::optional<infrastructure::Sender<domain::ScheduledTask>> fired;
  // Gone before the context it waits on.
  asio::steady_timer ended_agents{*io};
  std::thread thread;

  // Every half second, on the timers' thread, until the context stops.
  void sweep_ended_agents(std::shared_ptr<application::ForgetEndedAgentTerminals> forget) {
    ended_agents.expires_after(kEndedAgentSweep);
    ended_agents.async_wait([this, forget = std::move(forget)](const std::error_code& error) {
      if (error) return;
      (void)forget->execute();
      sweep_ended_agents(forget);
    });
  }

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
  namespace store = infrastructure::store;

  // The shared ports; the stores rooted at the folder as text, invalid
  // UTF-8 replaced.
  SharedPorts p;
  auto bus = std::make_shared<infrastructure::AsyncBroadcastEventBus>();
  p.event_bus = bus;
  p.clock = std::make_shared<infrastructure::SystemClock>();
  p.ids = std::make_shared<infrastructure::UuidGenerator>();
  p.fs = std::make_shared<infrastructure::LocalFileSystem>();
  p.data_dir = lossy_utf8(data_dir.native());
  p.home = home_folder_text(c.settings_.env);
  p.project_store = std::make_shared<store::project::FsProjectStore>(p.data_dir, p.fs);
  p.window_state_store =
      std::make_shared<store::window_state::FsWindowStateStore>(p.data_dir, p.fs);
  p.device_session_store =
      std::make_shared<store::device_session::FsDeviceSessionStore>(p.data_dir);
  p.profile_store = std::make_shared<store::profile::FsProfileStore>(p.data_dir, p.fs);
  p.secret_store = std::make_shared<store::secrets::FsSecretStore>(p.data_dir, p.fs);
  p.skill_store = std::make_shared<store::skill::FsSkillStore>(p.data_dir, p.fs);
  p.template_store = std::make_shared<store::template_::FsTemplateStore>(p.data_dir, p.fs);
  p.agent_contexts = std::make_shared<store::context::KavoiContextStore>(p.fs);
  p.pty = infrastructure::PtyAdapter::with_sandbox_enforcer(infrastructure::PtyAdapter::create(),
                                                            infrastructure::default_enforcer());
  p.mailbox = std::make_shared<infrastructure::InMemoryMailbox>();
  p.inbox = infrastructure::MediatedInbox::with_events(
      infrastructure::MediatedInbox::with_pty(
          p.mailbox, std::make_shared<infrastructure::SystemMillisClock>(), p.pty),
      bus);
  p.terminal_sessions = std::make_shared<application::TerminalSessions>();
  p.structured_sessions = std::make_shared<application::StructuredSessions>();
  p.agent_processes = std::make_shared<infrastructure::ProcAgentProcessRegistry>();
  c.ports = std::make_shared<const SharedPorts>(p);
  c.sweeper_ = std::make_unique<InboxSweeper>([inbox = p.inbox] { inbox->sweep_stalled(); },
                                              c.settings_.workers.sweep_period);

  // What several modules share beyond the ports: the agent programs'
  // runtime, the permission stores, the MCP wiring and the structured
  // sessions' factory.
  const std::shared_ptr<domain::AgentRuntime> runtime =
      std::make_shared<infrastructure::CliAgentRuntime>(
          std::make_shared<infrastructure::LocalProcessSpawner>());
  auto permissions = std::make_shared<store::permission::FsPermissionStore>(p.fs);
  auto system_permissions =
      std::make_shared<store::system_permission::FsSystemPermissionStore>(p.fs);
  auto mcp_tool_permissions =
      std::make_shared<store::mcp_tool_permission::FsMcpToolPermissionStore>(p.fs);
  auto tool_policies = std::make_shared<infrastructure::ToolPolicyRegistry>();
  auto ticket_tools = std::make_shared<LateBoundTicketToolProvider>();
  auto template_tools = std::make_shared<LateBoundTemplateToolProvider>();
  auto tool_invoker = std::make_shared<LateBoundOpenAiToolInvoker>();
  auto factory = std::make_shared<infrastructure::StructuredSessionFactory>(
      infrastructure::StructuredSessionFactory()
          .with_sandbox_enforcer(infrastructure::default_enforcer())
          .with_tool_invoker(tool_invoker));
  // The MCP wiring is a value: the modules built before the runtime module
  // hold their own copy.
  const McpWiring wiring{c.settings_.env, c.settings_.mcp_endpoint};
  const auto runtime_for = [wiring](const domain::Project& project, domain::AgentId agent) {
    return wiring.agent(project, agent);
  };

  c.projects = std::make_shared<ProjectsModule>(p);
  c.configuration = std::make_shared<ConfigurationModule>(ConfigurationModuleDeps{
      p, runtime, permissions, system_permissions,
      std::make_shared<infrastructure::ReadOnlyRuntimePermissionProbe>(), mcp_tool_permissions});
  // The download cache and the ONNX folder keep the data folder's own
  // bytes; the registry is rooted at its text.
  c.model_servers = std::make_shared<ModelServersModule>(
      ModelServersModuleDeps{p.data_dir, (data_dir / "hf-model-artifacts").native(),
                             model_hub_url(c.settings_.env), p.fs, p.event_bus, p.profile_store});
  c.plugins = std::make_shared<PluginsModule>(PluginsModuleDeps{p.data_dir, p.event_bus});
  c.memory = std::make_shared<MemoryModule>(MemoryModuleDeps{
      std::make_shared<store::memory::FsMemoryStore>(p.fs), p.fs,
      std::make_shared<store::profile::FsEmbedderProfileStore>(p.data_dir, p.fs),
      std::make_shared<store::embedder::FsEmbedderPromptStore>(p.fs),
      std::make_shared<store::embedder::EmbedderEnvProbe>((data_dir / "embedders/onnx").native()),
      p.event_bus});

  // Tickets and sprints: the project-folder stores hold no root.
  auto issues = std::make_shared<infrastructure::issues::FsIssueStore>();
  c.tickets = std::make_shared<TicketsModule>(TicketsModuleDeps{
      p, issues, std::make_shared<infrastructure::issues::FsIssueNumberAllocator>(),
      std::make_shared<infrastructure::sprints::FsSprintStore>(),
      std::make_shared<infrastructure::FsAssistantContextStore>(p.data_dir, p.fs),
      std::make_shared<infrastructure::TicketAssistantEnvironmentPreparer>(
          p.fs, runtime,
          [wiring](const domain::Project& project, std::string_view requester) {
            return wiring.assistant(project, requester);
          },
          p.secret_store),
      factory, tool_policies, system_permissions});

  // Background commands: the runner's completions go through the sink
  // thread to the dispatcher.
  auto background_tasks = std::make_shared<AppBackgroundTaskStore>(p.project_store);
  auto [tx, rx] = infrastructure::make_channel<ReadyMessage>();
  c.completions_.emplace(tx);
  auto runner = std::make_shared<infrastructure::CommandBackgroundRunner>(p.pty, p.clock);
  auto sink = std::make_shared<infrastructure::BackgroundCompletionSink>(background_tasks, tx);
  c.sink_thread_ = infrastructure::BackgroundCompletionSink::start_from_runner(sink, *runner);
  c.background = std::make_shared<BackgroundModule>(BackgroundModuleDeps{
      background_tasks, runner,
      std::make_shared<AppReconcileBackgroundTasks>(p.project_store, background_tasks, p.clock, tx),
      p.clock, p.ids});

  c.terminals = std::make_shared<TerminalsModule>(p);
  c.remote = std::make_shared<RemoteModule>(p);
  c.layouts = std::make_shared<LayoutsModule>(p);
  c.agents = std::make_shared<AgentsModule>(
      AgentsModuleDeps{p, runtime, c.memory->memory_recall, c.memory->check_embedder_suggestion,
                       c.model_servers->ensure, permissions, system_permissions,
                       std::make_shared<application::PermissionProjectorRegistry>(
                           application::PermissionProjectorRegistry::create()
                               .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
                               .with(std::make_shared<infrastructure::CodexPermissionProjector>())),
                       factory, infrastructure::default_enforcer(), runtime_for});
  c.conversations = std::make_shared<ConversationsModule>(p);
  c.templates = std::make_shared<TemplatesModule>(p);
  c.skills = std::make_shared<SkillsModule>(p);
  c.git = std::make_shared<GitModule>(
      GitModuleDeps{std::make_shared<infrastructure::git::LibGitRepository>(), p.event_bus});

  // Session limits: the scheduler's timers on the core's I/O thread, the
  // resume worker on the timers' channel.
  c.timers_ = std::make_unique<Timers>();
  auto [fired_tx, fired_rx] = infrastructure::make_channel<domain::ScheduledTask>();
  c.timers_->fired.emplace(fired_tx);
  auto scheduler = std::shared_ptr<infrastructure::AsyncScheduler>(
      new infrastructure::AsyncScheduler(
          infrastructure::TimerExecutor{c.timers_->io->get_executor()}, std::move(fired_tx),
          p.clock),
      [io = c.timers_->io](infrastructure::AsyncScheduler* s) { delete s; });
  c.timers_->sweep_ended_agents(c.terminals->forget_ended_agents);
  c.timers_->thread = std::thread([io = c.timers_->io] { io->run(); });

  // The cascade of a stop is set before any door can stop an agent.
  c.orchestrator = std::make_shared<OrchestratorModule>(OrchestratorModuleDeps{
      p, c.agents->create_agent_from_scratch, c.agents->list_agents, c.agents->update_agent_context,
      c.agents->launch_agent, c.agents->structured_launch_agent, c.terminals->close_terminal,
      c.skills->create_skill, c.memory->memory_store, background_tasks,
      c.background->spawn_background_command, scheduler, runtime_for,
      rendezvous_ceiling(c.settings_.env.ask_rendezvous_ceiling_ms), tool_policies, ticket_tools,
      template_tools, tool_invoker, permissions});
  c.resume_worker_ = std::make_unique<application::SessionLimitResumeWorker>(
      std::make_unique<ReceiverStream>(std::move(fired_rx)), c.orchestrator->session_limits);
  tool_invoker->bind(std::make_shared<AppOpenAiToolInvoker>(
      c.orchestrator->orchestrator, p.project_store, tool_policies, mcp_tool_permissions,
      ticket_tools, template_tools));

  // Wake: the dispatcher wakes owners through the core's wake service
  // unless the settings name another port.
  std::shared_ptr<domain::AgentWakePort> wake = c.settings_.wake;
  if (!wake) {
    auto stoppable = std::make_shared<StoppableWake>(c.orchestrator->wake_service);
    c.stop_wakes_ = [stoppable] { stoppable->stop(); };
    wake = stoppable;
  }
  c.dispatcher_ = std::make_unique<CompletionDispatcher>(p.clock, p.project_store, wake, p.inbox,
                                                         std::move(rx), tx, c.settings_.workers);

  c.work_state = std::make_shared<WorkStateModule>(WorkStateModuleDeps{p, background_tasks});
  c.runtime = std::make_shared<RuntimeModule>(RuntimeModuleDeps{
      p, wiring, std::make_shared<infrastructure::ClaudeTranscriptTurnWatcher>(p.home, p.fs),
      c.orchestrator->orchestrator, c.orchestrator->tool_policies, c.orchestrator->ticket_tools,
      c.orchestrator->template_tools, c.configuration->mcp_tool_permissions,
      c.orchestrator->resume_map, c.agents->list_agents, c.configuration->list_profiles});
  c.agents->door_launch->bind(c.runtime);
  return core;
}

BackendCore::~BackendCore() { shutdown(); }

void BackendCore::shutdown() {
  std::call_once(shut_, [this] {
    if (runtime) runtime->close_projects();
    // Asks in progress end as cancelled; the invoker's hold on the
    // orchestrator (through the session factory) is released.
    if (orchestrator) orchestrator->orchestrator->shutdown();
    if (orchestrator) orchestrator->tool_invoker->bind(nullptr);
    if (runtime) runtime->stop_turn_watches();
    if (stop_wakes_) stop_wakes_();
    // A resume waiting for its turn, or holding one, ends as cancelled.
    if (orchestrator) orchestrator->resumer->shutdown();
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
    if (background) background->background_runner->shutdown();
    if (sink_thread_.joinable()) sink_thread_.join();
    if (sweeper_) sweeper_->stop();
    if (background) background->reconcile_background_tasks.reset();
    dispatcher_.reset();
    sweeper_.reset();
  });
}

void BackendCore::bind_ticket_tool_provider(
    std::shared_ptr<infrastructure::TicketToolProvider> provider) {
  orchestrator->ticket_tools->bind(std::move(provider));
}

void BackendCore::bind_template_tool_provider(
    std::shared_ptr<infrastructure::TemplateToolProvider> provider) {
  orchestrator->template_tools->bind(std::move(provider));
}

std::unique_ptr<infrastructure::RawEventReceiver> BackendCore::raw_receiver() const {
  return core::raw_receiver(*ports);
}

}  // namespace kavo::backend::core
