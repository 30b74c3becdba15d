#include "backend/core/backend_core.hpp"

#include "backend/core/endpoint.hpp"
#include "backend/core/interim/interim.hpp"
#include "backend/core/migration.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/validation.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/input/millis_clock.hpp"
#include "infrastructure/inspector/claude_turn_watcher.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/device_session.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/store/template.hpp"
#include "infrastructure/store/window_state.hpp"

namespace kavo::backend::core {

CoreSettings CoreSettings::from_process() { return {CoreEnvironment::from_process(), {}, {}, {}}; }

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

  if (c.settings_.wake)
    c.dispatcher_ =
        std::make_unique<CompletionDispatcher>(c.clock, c.project_store, c.settings_.wake, c.inbox,
                                               std::move(rx), tx, c.settings_.workers);
  else
    c.idle_queue_.emplace(std::move(rx));

  c.reconcile_background_tasks = std::make_shared<AppReconcileBackgroundTasks>(
      c.project_store, c.background_tasks, c.clock, std::move(tx));
  return core;
}

BackendCore::~BackendCore() { shutdown(); }

void BackendCore::shutdown() {
  std::call_once(shut_, [this] {
    decltype(turn_watches_) watches;
    {
      std::lock_guard lock(turn_watches_mutex_);
      watches.swap(turn_watches_);
    }
    watches.clear();
    if (sweeper_) sweeper_->stop();
    if (dispatcher_) dispatcher_->stop();
    if (completions_) completions_->close();
    // The runner's end ends its completion stream, and so the sink.
    background_runner.reset();
    if (sink_thread_.joinable()) sink_thread_.join();
    reconcile_background_tasks.reset();
    dispatcher_.reset();
    sweeper_.reset();
  });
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
