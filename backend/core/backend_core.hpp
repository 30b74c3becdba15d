// The composition root that both doors share: one core per process, built
// from the user data folder. It composes one module per subsystem, each
// exposing its use cases, over the ports they share, and owns every thread
// it starts: the inbox sweeper, the completion sink and dispatcher, the
// session-limit timers and resume worker; its runtime module owns the
// per-project request watchers and MCP servers, and the turn watches.
// `shutdown` (also run by the destructor) stops them all and joins the
// workers in reverse order.
//
// The ticket and template tools are bound late, by whoever owns them (the
// desktop shell); unbound they answer "UNAVAILABLE".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/config.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/workers.hpp"
#include "domain/ports/forward.hpp"
#include "infrastructure/background_task/sink.hpp"

namespace kavo::application {
class SessionLimitResumeWorker;
}  // namespace kavo::application
namespace kavo::infrastructure {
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
struct LayoutsModule;
struct MemoryModule;
struct ModelServersModule;
struct OrchestratorModule;
struct PluginsModule;
struct ProjectsModule;
struct RemoteModule;
class RuntimeModule;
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

class BackendCore final {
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
  std::shared_ptr<LayoutsModule> layouts;
  // The open projects' watchers and MCP servers, and the turn watches.
  std::shared_ptr<RuntimeModule> runtime;

 private:
  BackendCore() = default;

  CoreSettings settings_;
  std::optional<infrastructure::Sender<ReadyMessage>> completions_;
  std::unique_ptr<InboxSweeper> sweeper_;
  std::thread sink_thread_;
  std::unique_ptr<CompletionDispatcher> dispatcher_;
  std::function<void()> stop_wakes_;
  struct Timers;
  std::unique_ptr<Timers> timers_;
  std::unique_ptr<application::SessionLimitResumeWorker> resume_worker_;
  std::once_flag shut_;
};

}  // namespace kavo::backend::core
