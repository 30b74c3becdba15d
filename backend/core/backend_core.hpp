// The composition root that both doors share: one core per process, built
// from the user data folder. It composes one module per subsystem, each
// exposing its use cases, over the ports they share, and owns every thread
// it starts: the inbox sweeper, the completion sink and dispatcher, the
// session-limit timers and resume worker, the per-project request watchers
// and MCP servers, and the turn watches. `shutdown` (also run by the
// destructor) stops the workers and joins them in reverse order.
//
// The ticket and template tools are bound late, by whoever owns them (the
// desktop shell); unbound they answer "UNAVAILABLE".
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

#include "backend/core/config.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/workers.hpp"
#include "domain/ports/forward.hpp"
#include "infrastructure/background_task/sink.hpp"

namespace kavo::domain {
class TurnWatchHandle;
class TurnWatcher;
}  // namespace kavo::domain
namespace kavo::application {
class SessionLimitResumeWorker;
}  // namespace kavo::application
namespace kavo::infrastructure {
class McpServerHandle;
class OrchestratorWatchHandle;
class TemplateToolProvider;
class RawEventReceiver;
class TicketToolProvider;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

// Each module's header (backend/core/modules/) declares its use cases.
struct AgentsModule;
struct BackgroundModule;
struct ConfigurationModule;
struct ConversationsModule;
struct GitModule;
struct MemoryModule;
struct ModelServersModule;
struct OrchestratorModule;
struct PluginsModule;
struct ProjectsModule;
struct RemoteModule;
struct SkillsModule;
struct TemplatesModule;
struct TerminalsModule;
struct TicketsModule;
struct WorkStateModule;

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

class BackendCore final : public ProjectRuntime {
 public:
  // Reads no file but the embedder profiles and what its members'
  // constructors read; writes none.
  static std::unique_ptr<BackendCore> build(const std::filesystem::path& data_dir,
                                            CoreSettings settings = CoreSettings::from_process());
  ~BackendCore() override;
  BackendCore(const BackendCore&) = delete;
  BackendCore& operator=(const BackendCore&) = delete;

  // Stops the workers, closes the completion queue, ends the command
  // runner and joins every thread the core started. Idempotent.
  void shutdown();

  std::optional<domain::McpRuntime> runtime_for(const domain::Project& project,
                                                domain::AgentId agent) const override;

  // The ticket assistant's MCP wiring: as an agent's, with the requester
  // text in place of the agent id.
  std::optional<domain::McpRuntime> assistant_runtime_for(const domain::Project& project,
                                                          std::string_view requester) const;

  void migrate_claude_run_dirs(const domain::Project& project) override;
  void arm_turn_watch(domain::ProjectId project, std::string_view project_root,
                      domain::AgentId agent, const domain::AgentProfile& profile,
                      std::optional<std::string> conversation) override;
  void stop_turn_watch(domain::ProjectId project, domain::AgentId agent) override;

  // The project's MCP server: started unless one is registered; a bind
  // that fails writes a diagnostic line and registers nothing, so a later
  // call tries again. Safe from any thread.
  void ensure_mcp_server(const domain::Project& project);
  // Stops the project's server (its socket file goes); nothing without one.
  void stop_mcp_server(domain::ProjectId project);
  void ensure_orchestrator_watch(const domain::Project& project) override;
  void stop_orchestrator_watch(domain::ProjectId project) override;
  // The projects with a watcher, in no particular order.
  std::vector<domain::ProjectId> open_project_ids() const;
  // Whether the project's MCP server is registered (and so listening).
  bool has_mcp_server(domain::ProjectId project) const;

  void remember_launch(const domain::Project& project, domain::AgentId agent, std::uint16_t rows,
                       std::uint16_t cols) override;

  // A receiver of the core's event bus, for a consumer that waits without
  // a thread of its own; it sees what is published after this call.
  std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver() const;

  // The ticket and template tools' owners bind them here, once built.
  void bind_ticket_tool_provider(std::shared_ptr<infrastructure::TicketToolProvider> provider);
  void bind_template_tool_provider(std::shared_ptr<infrastructure::TemplateToolProvider> provider);

  // What every module shares, then one module per subsystem.
  std::shared_ptr<const SharedPorts> ports;
  std::shared_ptr<ProjectsModule> projects;
  std::shared_ptr<ConfigurationModule> configuration;
  std::shared_ptr<ModelServersModule> model_servers;
  std::shared_ptr<PluginsModule> plugins;
  std::shared_ptr<MemoryModule> memory;
  std::shared_ptr<TicketsModule> tickets;
  std::shared_ptr<BackgroundModule> background;
  std::shared_ptr<TerminalsModule> terminals;
  std::shared_ptr<AgentsModule> agents;
  std::shared_ptr<ConversationsModule> conversations;
  std::shared_ptr<TemplatesModule> templates;
  std::shared_ptr<SkillsModule> skills;
  std::shared_ptr<GitModule> git;
  std::shared_ptr<OrchestratorModule> orchestrator;
  std::shared_ptr<WorkStateModule> work_state;
  std::shared_ptr<RemoteModule> remote;

 private:
  BackendCore() = default;

  CoreSettings settings_;
  std::optional<infrastructure::Sender<ReadyMessage>> completions_;
  std::unique_ptr<InboxSweeper> sweeper_;
  std::thread sink_thread_;
  std::unique_ptr<CompletionDispatcher> dispatcher_;
  std::function<void()> stop_wakes_;
  std::shared_ptr<domain::TurnWatcher> turn_watcher_;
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
