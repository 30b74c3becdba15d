#include "application/agent/lifecycle.hpp"

#include <fmt/core.h>

#include "base/utf8.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/validation.hpp"

namespace kavo::application {

namespace {

// The longest context file name: what Linux file systems hold (255
// bytes), less room for the temporary and lock siblings a store writes it
// through.
constexpr std::size_t kMaxFileNameBytes = 255 - 32;

std::string slug_of(std::string_view name) {
  // Trim Unicode white space from both ends first.
  std::size_t begin = 0, end = name.size();
  while (begin < end) {
    const auto c = decode_utf8(name, begin);
    if (!domain::validation::is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t last_kept = begin;
  for (std::size_t i = begin; i < end;) {
    const auto c = decode_utf8(name, i);
    i += c.length;
    if (!domain::validation::is_white_space(c.value)) last_kept = i;
  }
  end = last_kept;

  std::string slug;
  bool dash = false;
  for (std::size_t i = begin; i < end;) {
    const auto c = decode_utf8(name, i);
    i += c.length;
    const char32_t v = c.value;
    if ((v >= U'a' && v <= U'z') || (v >= U'0' && v <= U'9')) {
      slug += static_cast<char>(v);
      dash = false;
    } else if (v >= U'A' && v <= U'Z') {
      slug += static_cast<char>(v - U'A' + U'a');
      dash = false;
    } else if (!dash) {
      slug += '-';
      dash = true;
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "agent";
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

}  // namespace

AppResult<ListAgentsOutput> ListAgents::execute(const domain::Project& project) {
  const domain::AgentManifest manifest = KAVO_TRY(ports_.store->load_manifest(project));
  ListAgentsOutput agents;
  agents.reserve(manifest.agents.size());
  for (const auto& entry : manifest.agents) {
    auto agent = entry.to_agent();
    if (!agent) return std::unexpected(invalid(agent.error()));
    agents.push_back(std::move(*agent));
  }
  return agents;
}

std::string unique_md_path(std::string_view name, std::span<const domain::ManifestEntry> entries,
                           const ContextFileTaken& taken) {
  const std::string slug = slug_of(name);
  const auto free = [&](const std::string& candidate) {
    for (const auto& e : entries)
      if (e.md_path == candidate) return false;
    return !taken || !taken(candidate);
  };
  std::string candidate = fmt::format("{}/{}.md", "agents", slug);
  for (std::uint64_t n = 2; !free(candidate); ++n)
    candidate = fmt::format("{}/{}-{}.md", "agents", slug, n);
  return candidate;
}

AppResult<domain::Agent> append_agent(
    domain::AgentContextStore& store, const domain::Project& project, std::string_view name,
    const ContextFileTaken& taken,
    const std::function<AppResult<domain::Agent>(std::string md_path)>& make) {
  std::optional<AppError> refused;
  std::optional<domain::Agent> created;
  KAVO_TRY(store.update_manifest(project, [&](domain::AgentManifest& manifest) {
    std::string md_path = unique_md_path(name, manifest.agents, taken);
    // The context file is named after the agent: a name the file system
    // cannot hold is the caller's to shorten.
    if (md_path.size() - md_path.rfind('/') - 1 > kMaxFileNameBytes) {
      refused = AppError::Invalid{"agent name is too long to name its context file"};
      return false;
    }
    auto agent = make(std::move(md_path));
    if (!agent) {
      refused = agent.error();
      return false;
    }
    std::vector<domain::ManifestEntry> entries = manifest.agents;
    entries.push_back(domain::ManifestEntry::from_agent(*agent));
    auto next = manifest.with_agents(std::move(entries));
    if (!next) {
      refused = invalid(next.error());
      return false;
    }
    manifest = std::move(*next);
    created = std::move(*agent);
    return true;
  }));
  if (refused) return std::unexpected(std::move(*refused));
  return std::move(*created);
}

AppResult<void> remove_agent_entry(domain::AgentContextStore& store, const domain::Project& project,
                                   domain::AgentId agent) {
  KAVO_TRY(store.update_manifest(project, [&](domain::AgentManifest& manifest) {
    std::vector<domain::ManifestEntry> entries = manifest.agents;
    if (std::erase_if(entries, [&](const auto& e) { return e.agent_id == agent; }) == 0)
      return false;
    auto next = manifest.with_agents(std::move(entries));
    if (!next) return false;
    manifest = std::move(*next);
    return true;
  }));
  return {};
}

AppResult<domain::Agent> CreateAgentFromScratch::execute(const CreateAgentFromScratchInput& input) {
  const domain::AgentId id = domain::AgentId::from_uuid(ports_.ids->new_uuid());
  const domain::Agent agent = KAVO_TRY(append_agent(
      *ports_.store, input.project, input.name, context_files_on_disk(ports_.fs, input.project),
      [&](std::string md_path) -> AppResult<domain::Agent> {
        auto a = domain::Agent::create(id, input.name, std::move(md_path), input.profile_id,
                                       domain::ScratchOrigin{}, false);
        if (!a) return std::unexpected(invalid(a.error()));
        return std::move(*a);
      }));
  if (auto written =
          ports_.store->write_context(input.project, id, input.initial_content.value_or(""));
      !written) {
    // An agent whose context file could not be written is no agent yet.
    (void)remove_agent_entry(*ports_.store, input.project, id);
    return std::unexpected(to_app_error(written.error()));
  }
  ports_.events->publish(domain::DomainEvent::LayoutChanged{input.project.id});
  return agent;
}

AppResult<void> DeleteAgent::execute(const DeleteAgentInput& input) {
  bool found = false;
  std::optional<AppError> refused;
  KAVO_TRY(ports_.store->update_manifest(input.project, [&](domain::AgentManifest& manifest) {
    std::vector<domain::ManifestEntry> entries = manifest.agents;
    found = std::erase_if(entries, [&](const auto& e) { return e.agent_id == input.agent_id; }) > 0;
    if (!found) return false;
    auto next = manifest.with_agents(std::move(entries));
    if (!next) {
      refused = invalid(next.error());
      return false;
    }
    manifest = std::move(*next);
    return true;
  }));
  if (refused) return std::unexpected(std::move(*refused));
  if (!found)
    return std::unexpected(AppError::NotFound{fmt::format("agent {}", input.agent_id.to_string())});
  ports_.events->publish(domain::DomainEvent::LayoutChanged{input.project.id});
  return {};
}

AppResult<std::string> ReadAgentContext::execute(const ReadAgentContextInput& input) {
  return KAVO_TRY(ports_.store->read_context(input.project, input.agent_id));
}

AppResult<void> UpdateAgentContext::execute(const UpdateAgentContextInput& input) {
  KAVO_TRY(ports_.store->write_context(input.project, input.agent_id, input.content));
  return {};
}

ContextFileTaken context_files_on_disk(std::shared_ptr<domain::FileSystem> fs,
                                       const domain::Project& project) {
  std::string kavoi(project.root.text());
  while (!kavoi.empty() && (kavoi.back() == '/' || kavoi.back() == '\\')) kavoi.pop_back();
  kavoi += "/.kavoi/";
  return [fs = std::move(fs), kavoi = std::move(kavoi)](std::string_view md_path) {
    const auto there = fs->exists(kavoi + std::string(md_path));
    return there && *there;
  };
}

}  // namespace kavo::application
