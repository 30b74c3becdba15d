#include "application/template/sync.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <variant>

#include "application/agent/lifecycle.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/store_error.hpp"
#include "domain/ports/template_store.hpp"

namespace kavo::application {

namespace {

AppError agent_not_found(domain::AgentId id) {
  return AppError::NotFound{fmt::format("agent {}", id.to_string())};
}

}  // namespace

AppResult<domain::Agent> CreateAgentFromTemplate::execute(
    const CreateAgentFromTemplateInput& input) {
  const domain::AgentTemplate t = KAVO_TRY(ports_.templates->get(input.template_id));
  const std::string name = input.name.value_or(t.name);
  const domain::AgentId id = domain::AgentId::from_uuid(ports_.ids->new_uuid());
  const domain::Agent agent = KAVO_TRY(append_agent(
      *ports_.store, input.project, name, context_files_on_disk(ports_.fs, input.project),
      [&](std::string md_path) -> AppResult<domain::Agent> {
        auto a = domain::Agent::create(id, name, std::move(md_path), t.default_profile_id,
                                       domain::TemplateOrigin{t.id, t.version}, input.synchronized);
        if (!a) return std::unexpected(AppError::Invalid{a.error().message()});
        return std::move(*a);
      }));
  if (auto written = ports_.store->write_context(input.project, id, t.content_md); !written) {
    (void)remove_agent_entry(*ports_.store, input.project, id);
    return std::unexpected(to_app_error(written.error()));
  }
  ports_.events->publish(domain::DomainEvent::LayoutChanged{input.project.id});
  return agent;
}

AppResult<DetectAgentDriftOutput> DetectAgentDrift::execute(const domain::Project& project) {
  const domain::AgentManifest manifest = KAVO_TRY(ports_.store->load_manifest(project));
  DetectAgentDriftOutput drifts;
  for (const auto& e : manifest.agents) {
    if (!e.synchronized || !e.template_id || !e.synced_template_version) continue;
    auto t = ports_.templates->get(*e.template_id);
    if (!t) {
      if (std::holds_alternative<domain::StoreError::NotFound>(t.error().value)) continue;
      return std::unexpected(to_app_error(t.error()));
    }
    if (t->version <= *e.synced_template_version) continue;
    const AgentDrift drift{e.agent_id, *e.synced_template_version, t->version};
    ports_.events->publish(
        domain::DomainEvent::AgentDriftDetected{drift.agent_id, drift.from, drift.to});
    drifts.push_back(drift);
  }
  return drifts;
}

AppResult<SyncAgentWithTemplateOutput> SyncAgentWithTemplate::execute(
    const SyncAgentWithTemplateInput& input) {
  const domain::AgentManifest manifest = KAVO_TRY(ports_.store->load_manifest(input.project));
  const auto entry = std::find_if(manifest.agents.begin(), manifest.agents.end(),
                                  [&](const auto& e) { return e.agent_id == input.agent_id; });
  if (entry == manifest.agents.end()) return std::unexpected(agent_not_found(input.agent_id));
  if (!entry->template_id || !entry->synchronized) return SyncAgentWithTemplateOutput{};
  const domain::AgentTemplate t = KAVO_TRY(ports_.templates->get(*entry->template_id));

  // The file first: should it fail, the old version stays recorded and the
  // agent still shows as drifting.
  KAVO_TRY(ports_.store->write_context(input.project, input.agent_id, t.content_md));
  bool found = false;
  std::optional<AppError> refused;
  KAVO_TRY(ports_.store->update_manifest(input.project, [&](domain::AgentManifest& m) {
    std::vector<domain::ManifestEntry> entries = m.agents;
    for (auto& e : entries)
      if (e.agent_id == input.agent_id) {
        e.synced_template_version = t.version;
        found = true;
        break;
      }
    if (!found) return false;
    auto next = m.with_agents(std::move(entries));
    if (!next) {
      refused = AppError::Invalid{next.error().message()};
      return false;
    }
    m = std::move(*next);
    return true;
  }));
  if (refused) return std::unexpected(std::move(*refused));
  if (!found) return std::unexpected(agent_not_found(input.agent_id));
  ports_.events->publish(domain::DomainEvent::AgentSynced{input.agent_id, t.version});
  return SyncAgentWithTemplateOutput{true, t.version};
}

}  // namespace kavo::application
