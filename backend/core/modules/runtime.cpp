#include "backend/core/modules/runtime.hpp"

#include <fmt/core.h>

#include "application/agent/usecases.hpp"
#include "application/orchestrator/service.hpp"
#include "backend/core/endpoint.hpp"
#include "backend/core/late_bound.hpp"
#include "backend/core/migration.hpp"
#include "backend/core/resume.hpp"
#include "backend/core/socket_path.hpp"
#include "diag/diag.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/turn_watcher.hpp"
#include "domain/validation.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/server_handle.hpp"
#include "infrastructure/orchestrator/watcher.hpp"

namespace kavo::backend::core {

std::optional<domain::McpRuntime> McpWiring::agent(const domain::Project& project,
                                                   domain::AgentId agent) const {
  auto exe = kavo_exe_path(env);
  if (!exe || !endpoint) return std::nullopt;
  auto socket = endpoint(project.id);
  if (!socket) return std::nullopt;
  return mcp_runtime(std::move(*exe), std::move(*socket), project.id, agent);
}

std::optional<domain::McpRuntime> McpWiring::assistant(const domain::Project& project,
                                                       std::string_view requester) const {
  auto exe = kavo_exe_path(env);
  if (!exe || !endpoint) return std::nullopt;
  auto socket = endpoint(project.id);
  if (!socket) return std::nullopt;
  return domain::McpRuntime{std::move(*exe), std::move(*socket), project_simple_id(project.id),
                            std::string(requester)};
}

RuntimeModule::RuntimeModule(RuntimeModuleDeps deps) : deps_(std::move(deps)) {}

RuntimeModule::~RuntimeModule() {
  close_projects();
  stop_turn_watches();
}

std::optional<domain::McpRuntime> RuntimeModule::runtime_for(const domain::Project& project,
                                                             domain::AgentId agent) const {
  return deps_.wiring.agent(project, agent);
}

std::optional<domain::McpRuntime> RuntimeModule::assistant_runtime_for(
    const domain::Project& project, std::string_view requester) const {
  return deps_.wiring.assistant(project, requester);
}

void RuntimeModule::migrate_claude_run_dirs(const domain::Project& project) {
  migrate_run_dirs(
      project, *deps_.list_agents, *deps_.list_profiles,
      [this](const domain::Project& p, domain::AgentId a) { return runtime_for(p, a); });
}

void RuntimeModule::ensure_mcp_server(const domain::Project& project) {
  std::lock_guard lock(mcp_servers_mutex_);
  if (mcp_servers_.contains(project.id)) return;
  const auto path = deps_.wiring.endpoint ? deps_.wiring.endpoint(project.id) : std::nullopt;
  if (!path) return;
  // Another instance's live socket is left alone; nothing is registered,
  // so a later open tries again.
  if (auto ready = prepare_socket_path(*path); !ready) {
    diag::diag(
        fmt::format("[mcp] server not started: project={} err={}", project.id, ready.error()));
    return;
  }
  auto publish = [bus = deps_.ports.event_bus](const domain::DomainEvent& e) { bus->publish(e); };
  auto release = ready_sink([orchestrator = deps_.orchestrator, project](domain::AgentId agent) {
    orchestrator->release_agent_cold_start(project, agent);
  });
  auto server = infrastructure::McpServer(project, deps_.orchestrator)
                    .with_events(publish)
                    .with_ready_sink([release](const std::string& r) { release(r); })
                    .with_ticket_tools(deps_.ticket_tools)
                    .with_template_tools(deps_.template_tools)
                    .with_tool_policies(deps_.tool_policies)
                    .with_mcp_tool_permissions(deps_.mcp_tool_permissions);
  auto handle =
      std::make_unique<infrastructure::McpServerHandle>(infrastructure::McpServerHandle::start(
          *path, std::move(server), project.id, deps_.ports.agent_processes));
  if (!handle->listening()) {
    diag::diag(
        fmt::format("[mcp] server not started: project={} err=bind failed: {}", project.id, *path));
    return;
  }
  mcp_servers_.emplace(project.id, std::move(handle));
}

void RuntimeModule::stop_mcp_server(domain::ProjectId project) {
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

bool RuntimeModule::has_mcp_server(domain::ProjectId project) const {
  std::lock_guard lock(mcp_servers_mutex_);
  return mcp_servers_.contains(project);
}

void RuntimeModule::ensure_orchestrator_watch(const domain::Project& project) {
  {
    std::lock_guard lock(watchers_mutex_);
    if (!watchers_.contains(project.id)) {
      auto handle = std::make_unique<infrastructure::OrchestratorWatchHandle>(
          infrastructure::FsOrchestratorWatcher::start(
              project, deps_.orchestrator, deps_.ports.agent_contexts,
              infrastructure::RequestToolGate{deps_.tool_policies, deps_.mcp_tool_permissions},
              [bus = deps_.ports.event_bus](const domain::DomainEvent& e) { bus->publish(e); }));
      // One that got no thread is not kept: the next ensure tries again.
      if (handle->watching()) watchers_.emplace(project.id, std::move(handle));
    }
  }
  // Also for a registered project: a server whose start failed is retried.
  ensure_mcp_server(project);
}

void RuntimeModule::stop_orchestrator_watch(domain::ProjectId project) {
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

std::vector<domain::ProjectId> RuntimeModule::open_project_ids() const {
  std::lock_guard lock(watchers_mutex_);
  std::vector<domain::ProjectId> ids;
  ids.reserve(watchers_.size());
  for (const auto& [id, _] : watchers_) ids.push_back(id);
  return ids;
}

void RuntimeModule::close_projects() {
  for (const auto& project : open_project_ids()) stop_orchestrator_watch(project);
  // A server whose project has no watcher (started on its own) goes too.
  decltype(mcp_servers_) servers;
  {
    std::lock_guard lock(mcp_servers_mutex_);
    servers.swap(mcp_servers_);
  }
  servers.clear();
}

void RuntimeModule::remember_launch(const domain::Project& project, domain::AgentId agent,
                                    std::uint16_t rows, std::uint16_t cols) {
  deps_.resume_map->put(project.id, agent, ResumeContext{project, rows, cols});
}

void RuntimeModule::arm_turn_watch(domain::ProjectId project, std::string_view project_root,
                                   domain::AgentId agent, const domain::AgentProfile& profile,
                                   std::optional<std::string> conversation) {
  if (!deps_.turn_watcher->supports(profile)) return;
  const std::string run = run_folder_text(project_root, agent);
  if (!domain::validation::is_absolute_slash_unc_or_drive(run)) return;
  auto handle = std::make_unique<domain::TurnWatchHandle>(deps_.turn_watcher->watch(
      agent, std::move(conversation), run, [inbox = deps_.ports.inbox, project](domain::AgentId a) {
        inbox->turn_ended({project, a});
      }));
  std::unique_ptr<domain::TurnWatchHandle> replaced;
  {
    std::lock_guard lock(turn_watches_mutex_);
    replaced = std::exchange(turn_watches_[{project, agent}], std::move(handle));
  }
  // The earlier watch stops here, outside the lock.
}

void RuntimeModule::stop_turn_watch(domain::ProjectId project, domain::AgentId agent) {
  std::unique_ptr<domain::TurnWatchHandle> stopped;
  {
    std::lock_guard lock(turn_watches_mutex_);
    const auto it = turn_watches_.find({project, agent});
    if (it == turn_watches_.end()) return;
    stopped = std::move(it->second);
    turn_watches_.erase(it);
  }
}

void RuntimeModule::stop_turn_watches() {
  decltype(turn_watches_) watches;
  {
    std::lock_guard lock(turn_watches_mutex_);
    watches.swap(turn_watches_);
  }
  watches.clear();
}

}  // namespace kavo::backend::core
