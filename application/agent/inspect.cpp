#include "application/agent/inspect.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "domain/agent/manifest.hpp"
#include "domain/error.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {

// "<root>/.kavoi/run/<agent id>", the root's trailing separators dropped.
AppResult<std::string> run_folder(std::string_view root, domain::AgentId agent) {
  const auto refuse = [](domain::DomainError e) {
    return std::unexpected(AppError::Invalid{e.message()});
  };
  if (root.empty()) return refuse(domain::DomainError::EmptyField{"project.root"});
  if (!domain::validation::is_absolute_slash_unc_or_drive(root))
    return refuse(domain::DomainError::PathNotAbsolute{std::string(root)});
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.remove_suffix(1);
  return fmt::format("{}/.kavoi/run/{}", root, agent.to_string());
}

}  // namespace

AppResult<domain::ConversationDetails> InspectConversation::execute(
    const InspectConversationInput& input) {
  const domain::AgentManifest manifest = KAVO_TRY(ports_.store->load_manifest(input.project));
  const auto entry = std::find_if(manifest.agents.begin(), manifest.agents.end(),
                                  [&](const auto& e) { return e.agent_id == input.agent_id; });
  if (entry == manifest.agents.end())
    return std::unexpected(AppError::NotFound{fmt::format("agent {}", input.agent_id.to_string())});
  const auto agent = entry->to_agent();
  if (!agent) return std::unexpected(AppError::Invalid{agent.error().message()});
  const std::vector<domain::AgentProfile> profiles = KAVO_TRY(ports_.profiles->list());
  const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const auto& p) { return p.id == agent->profile_id; });
  if (profile == profiles.end())
    return std::unexpected(
        AppError::NotFound{fmt::format("profile {} for agent", agent->profile_id.to_string())});
  const std::string folder = KAVO_TRY(run_folder(input.project.root.text(), input.agent_id));
  for (const auto& inspector : ports_.inspectors) {
    if (!inspector->supports(*profile)) continue;
    return inspector->details(folder, input.conversation_id)
        .value_or(domain::ConversationDetails{});
  }
  return domain::ConversationDetails{};
}

}  // namespace kavo::application
