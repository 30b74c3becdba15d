#include "application/agent/lifecycle/change_profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "application/layout/store.hpp"
#include "application/terminal/registry.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

namespace {

AppError invalid_change(const domain::DomainError& e) { return AppError::Invalid{e.message()}; }

// What the layouts change answers when the agent has no cell, so that the
// document is not rewritten.
constexpr std::string_view kNoCell = "the agent has no layout cell";

}  // namespace

ChangeAgentProfile ChangeAgentProfile::with_structured(
    std::shared_ptr<StructuredSessions> sessions) && {
  structured_ = std::move(sessions);
  return std::move(*this);
}

ChangeAgentProfile ChangeAgentProfile::with_permission_projectors(
    std::shared_ptr<PermissionProjectorRegistry> registry) && {
  projectors_ = std::move(registry);
  return std::move(*this);
}

ChangeAgentProfile ChangeAgentProfile::with_agent_processes(
    std::shared_ptr<domain::AgentProcessRegistry> r) && {
  processes_ = std::move(r);
  return std::move(*this);
}

ChangeAgentProfile ChangeAgentProfile::with_start(Start start) && {
  start_ = std::move(start);
  return std::move(*this);
}

AppResult<ChangeAgentProfileOutput> ChangeAgentProfile::execute(
    const ChangeAgentProfileInput& in) const {
  // The relaunch would refuse these only after everything else changed.
  if (in.rows == 0 || in.cols == 0)
    return std::unexpected(invalid_change(domain::DomainError::InvalidPtySize{in.rows, in.cols}));

  const domain::AgentManifest manifest = KAVO_TRY(ports_.contexts->load_manifest(in.project));
  const auto entry =
      std::find_if(manifest.agents.begin(), manifest.agents.end(),
                   [&](const domain::ManifestEntry& e) { return e.agent_id == in.agent_id; });
  if (entry == manifest.agents.end())
    return std::unexpected(AppError::NotFound{fmt::format("agent {}", in.agent_id)});
  if (entry->profile_id == in.profile_id) {
    auto agent = entry->to_agent();
    if (!agent) return std::unexpected(invalid_change(agent.error()));
    return ChangeAgentProfileOutput{std::move(*agent), std::nullopt};
  }

  const std::vector<domain::AgentProfile> profiles = KAVO_TRY(ports_.profiles->list());
  const auto by_id = [&](domain::ProfileId id) -> const domain::AgentProfile* {
    const auto it = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const domain::AgentProfile& p) { return p.id == id; });
    return it == profiles.end() ? nullptr : &*it;
  };
  const domain::AgentProfile* new_profile = by_id(in.profile_id);
  if (!new_profile)
    return std::unexpected(AppError::NotFound{fmt::format("profile {}", in.profile_id)});

  // The manifest, afresh under its lock: an edit made meanwhile is kept.
  std::optional<AppError> refused;
  std::optional<domain::Agent> agent;
  std::optional<domain::ProfileId> old_profile_id;
  KAVO_TRY(ports_.contexts->update_manifest(in.project, [&](domain::AgentManifest& m) {
    std::vector<domain::ManifestEntry> entries = m.agents;
    for (domain::ManifestEntry& e : entries) {
      if (e.agent_id != in.agent_id) continue;
      if (!old_profile_id) old_profile_id = e.profile_id;
      e.profile_id = in.profile_id;
      auto built = e.to_agent();
      if (!built) {
        refused = invalid_change(built.error());
        return false;
      }
      agent = std::move(*built);
    }
    if (!agent) {
      refused = AppError::NotFound{fmt::format("agent {}", in.agent_id)};
      return false;
    }
    auto rebuilt = m.with_agents(std::move(entries));
    if (!rebuilt) {
      refused = invalid_change(rebuilt.error());
      return false;
    }
    m = std::move(*rebuilt);
    return true;
  }));
  if (refused) return std::unexpected(std::move(*refused));

  std::optional<std::string> conversation = KAVO_TRY(invalidate_engine_link(in));
  cleanup_swapped_out_files(in, old_profile_id ? by_id(*old_profile_id) : nullptr, *new_profile);
  std::optional<domain::TerminalSession> relaunched =
      KAVO_TRY(relaunch_if_live(in, std::move(conversation)));
  ports_.events->publish(domain::DomainEvent::AgentProfileChanged{in.agent_id, in.profile_id});
  return ChangeAgentProfileOutput{std::move(*agent), std::move(relaunched)};
}

AppResult<std::optional<std::string>> ChangeAgentProfile::invalidate_engine_link(
    const ChangeAgentProfileInput& in) const {
  const domain::Project stored = KAVO_TRY(ports_.projects->load_project(in.project.id));
  std::optional<std::string> conversation;
  auto updated = update_doc(*ports_.fs, stored, [&](LayoutsDoc& doc) -> AppResult<void> {
    bool changed = false;
    for (NamedLayout& layout : doc.layouts) {
      for (const auto& [cell, agent] : layout.tree.agent_leaves()) {
        if (agent != in.agent_id) continue;
        if (!conversation)
          if (const auto* leaf = layout.tree.leaf(cell); leaf && leaf->conversation_id)
            conversation = leaf->conversation_id;
        auto cleared = layout.tree.set_cell_engine_session(cell, std::nullopt);
        if (!cleared) return std::unexpected(AppError::Invalid{cleared.error().message()});
        auto stopped = cleared->set_agent_running(cell, false);
        if (!stopped) return std::unexpected(AppError::Invalid{stopped.error().message()});
        layout.tree = std::move(*stopped);
        changed = true;
      }
    }
    if (!changed) return std::unexpected(AppError::Internal{std::string(kNoCell)});
    return {};
  });
  if (!updated) {
    const auto* internal = std::get_if<AppError::Internal>(&updated.error().value);
    if (!internal || internal->text != kNoCell) return std::unexpected(std::move(updated.error()));
  }
  return conversation;
}

void ChangeAgentProfile::cleanup_swapped_out_files(const ChangeAgentProfileInput& in,
                                                   const domain::AgentProfile* old_profile,
                                                   const domain::AgentProfile& new_profile) const {
  if (!old_profile || !projectors_) return;
  const auto old_key = select_projector_key(*old_profile);
  if (!old_key) return;
  const auto old_projector = projectors_->get(*old_key);
  if (!old_projector) return;
  const std::vector<std::string> old_paths = old_projector->owned_replace_paths();
  if (old_paths.empty()) return;
  std::vector<std::string> new_paths;
  if (const auto new_key = select_projector_key(new_profile))
    if (const auto new_projector = projectors_->get(*new_key))
      new_paths = new_projector->owned_replace_paths();
  const auto run_dir = agent_run_dir(in.project.root.text(), in.agent_id);
  if (!run_dir) return;
  for (const std::string& path : old_paths) {
    if (std::find(new_paths.begin(), new_paths.end(), path) != new_paths.end()) continue;
    (void)ports_.fs->remove_file(join(run_dir->text(), path));
  }
}

AppResult<std::optional<ChangeAgentProfile::Live>> ChangeAgentProfile::kill_live_session(
    const ChangeAgentProfileInput& in) const {
  const domain::ProjectId project = in.project.id;
  if (structured_) {
    if (const auto id = structured_->session_id_for_agent_in_project(project, in.agent_id)) {
      const auto node = structured_->node_for_agent_in_project(project, in.agent_id);
      if (auto taken = structured_->take(*id)) {
        if (auto done = taken->session->shutdown(); !done) {
          structured_->restore(std::move(*taken));
          return std::unexpected(to_app_error(done.error()));
        }
      }
      return Live{node};
    }
  }
  const auto id = ports_.terminals->session_for_agent_in_project(project, in.agent_id);
  if (!id) return std::nullopt;
  const auto node = ports_.terminals->node_for_agent_in_project(project, in.agent_id);
  if (auto taken = ports_.terminals->take(*id)) {
    const domain::SessionId handle = taken->entry.handle;
    const std::optional<std::int32_t> pid = ports_.pty->process_id(handle);
    auto killed = ports_.pty->kill(handle);
    if (!killed) {
      ports_.terminals->restore(std::move(*taken));
      return std::unexpected(to_app_error(killed.error()));
    }
    if (processes_ && pid) processes_->remove_process(*pid);
    // Who shows or follows that terminal learns it ended, as for a close.
    if (ports_.events)
      ports_.events->publish(domain::DomainEvent::AgentExited{in.agent_id, killed->code.value_or(-1),
                                                              taken->entry.session.id});
  }
  return Live{node};
}

AppResult<std::optional<domain::TerminalSession>> ChangeAgentProfile::relaunch_if_live(
    const ChangeAgentProfileInput& in, std::optional<std::string> conversation) const {
  const std::optional<Live> live = KAVO_TRY(kill_live_session(in));
  if (!live) return std::nullopt;
  if (!conversation)
    conversation = domain::ConversationId::for_pair(std::nullopt, in.agent_id).to_string();
  LaunchAgentInput relaunch{in.project,   in.agent_id, live->node,
                            in.rows,      in.cols,     std::move(conversation),
                            std::nullopt, false};
  LaunchAgentOutput out = KAVO_TRY(start_ ? start_(std::move(relaunch))
                                          : ports_.launch->execute(std::move(relaunch)));
  return std::move(out.session);
}

}  // namespace kavo::application
