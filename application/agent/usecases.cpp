#include "application/agent/usecases.hpp"

#include <fmt/core.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "application/agent/catalogue.hpp"
#include "base/overloaded.hpp"
#include "domain/ports/agent_runtime.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/secret.hpp"
#include "domain/validation.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"

namespace kavo::application {

namespace {

AppResult<void> path_rule(std::string_view path) {
  if (auto ok = domain::validation::relative_safe(path); !ok)
    return std::unexpected(AppError::Invalid{ok.error().message()});
  return {};
}

// The keys of the profile's provider selections: OpenCode, Codex, Claude.
std::vector<domain::SecretRef> keys_of(const domain::AgentProfile& p) {
  std::vector<domain::SecretRef> keys;
  if (p.opencode_provider) keys.push_back(p.opencode_provider->api_key_ref);
  if (p.codex_provider) keys.push_back(p.codex_provider->api_key_ref);
  if (p.claude_provider) keys.push_back(p.claude_provider->api_key_ref);
  return keys;
}

bool is_blank(std::string_view text) { return domain::validation::trim_white_space(text).empty(); }

}  // namespace

AppResult<void> check_launch_paths(const domain::AgentProfile& profile) {
  if (const auto* f =
          std::get_if<domain::ContextInjection::ConventionFile>(&profile.context_injection.value))
    KAVO_TRY(path_rule(f->target));
  if (profile.mcp) {
    using S = domain::McpConfigStrategy;
    const std::string* target = std::visit(
        Overloaded{[](const S::ConfigFile& c) -> const std::string* { return &c.target; },
                   [](const S::TomlConfigHome& c) -> const std::string* { return &c.target; },
                   [](const S::OpenCodeConfig& c) -> const std::string* { return &c.target; },
                   [](const auto&) -> const std::string* { return nullptr; }},
        profile.mcp->config.value);
    if (target) KAVO_TRY(path_rule(*target));
  }
  return {};
}

bool key_named_elsewhere(std::span<const domain::AgentProfile> stored, domain::ProfileId except,
                         const domain::SecretRef& ref) {
  for (const auto& p : stored) {
    if (p.id == except) continue;
    for (const auto& k : keys_of(p))
      if (k == ref) return true;
  }
  return false;
}

AppResult<domain::ProfileId> fresh_profile_id(domain::IdGenerator& ids,
                                              std::span<const domain::AgentProfile> stored) {
  for (int draw = 0; draw < 16; ++draw) {
    const auto id = domain::ProfileId::from_uuid(ids.new_uuid());
    bool used = false;
    for (const auto& p : stored) used = used || p.id == id;
    if (!used) return id;
  }
  return std::unexpected(AppError::Internal{"could not allocate a unique profile id"});
}

AppResult<ListProfilesOutput> ListProfiles::execute() {
  return ListProfilesOutput{KAVO_TRY(ports_.store->list())};
}

AppResult<domain::AgentProfile> SaveProfile::execute(domain::AgentProfile profile) {
  KAVO_TRY(check_launch_paths(profile));
  KAVO_TRY(ports_.store->save(profile));
  return profile;
}

AppResult<void> DeleteProfile::execute(domain::ProfileId id) {
  const std::vector<domain::AgentProfile> stored = KAVO_TRY(ports_.store->list());
  const domain::AgentProfile* found = nullptr;
  for (const auto& p : stored)
    if (p.id == id) {
      found = &p;
      break;
    }
  // The profile goes first: a failing key deletion then leaves a stray key,
  // never a stored profile whose key is gone.
  KAVO_TRY(ports_.store->delete_(id));
  if (!found) return {};
  for (const auto& key : keys_of(*found))
    if (!key_named_elsewhere(stored, id, key)) KAVO_TRY(ports_.secrets->delete_(key));
  return {};
}

AppResult<FirstRunStateOutput> FirstRunState::execute() {
  const bool configured = KAVO_TRY(ports_.store->is_configured());
  return FirstRunStateOutput{!configured, selectable_reference_profiles()};
}

AppResult<DetectProfilesOutput> DetectProfiles::execute(
    std::vector<domain::AgentProfile> candidates) {
  struct Task {
    bool available = false;
    std::optional<std::string> failure;
    std::thread thread;
  };
  std::vector<Task> tasks(candidates.size());
  // A thread that cannot be made (the user's process limit) fails this
  // request only; those already started are still joined below.
  std::optional<std::string> not_started;
  for (std::size_t i = 0; i < candidates.size() && !not_started; ++i) {
    try {
      tasks[i].thread =
          std::thread([runtime = ports_.runtime, candidate = candidates[i], &task = tasks[i]] {
            try {
              const auto r = runtime->detect(candidate);
              task.available = r.has_value() && *r;
            } catch (const std::exception& e) {
              task.failure = e.what();
            } catch (...) {
              task.failure = "unknown failure";
            }
          });
    } catch (const std::system_error& e) {
      not_started = e.what();
    }
  }
  // Every thread is joined, also after a failure, so none outlives the call.
  for (auto& t : tasks)
    if (t.thread.joinable()) t.thread.join();
  if (not_started)
    return std::unexpected(
        AppError::Process{fmt::format("profile detection task failed: {}", *not_started)});
  DetectProfilesOutput out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (tasks[i].failure)
      return std::unexpected(
          AppError::Process{fmt::format("profile detection task failed: {}", *tasks[i].failure)});
    out.push_back(ProfileAvailability{std::move(candidates[i]), tasks[i].available});
  }
  return out;
}

AppResult<ConfigureProfilesOutput> ConfigureProfiles::execute(
    std::vector<domain::AgentProfile> profiles) {
  for (const auto& p : profiles) {
    KAVO_TRY(check_launch_paths(p));
    KAVO_TRY(ports_.store->save(p));
  }
  if (profiles.empty()) KAVO_TRY(ports_.store->mark_configured());
  return ConfigureProfilesOutput{std::move(profiles)};
}

AppResult<domain::AgentProfile> CloneOpenCodeProfileFromSeed::execute(
    std::optional<std::string> name, std::optional<domain::OpenCodeConfig> opencode) {
  const std::vector<domain::AgentProfile> stored = KAVO_TRY(ports_.store->list());
  const domain::ProfileId seed_id = reference_profile_id(kOpenCodeSeedKey);
  std::optional<domain::AgentProfile> seed;
  for (const auto& p : stored)
    if (p.id == seed_id && p.structured_adapter == domain::StructuredAdapter::OpenCode &&
        (p.opencode || p.opencode_provider)) {
      seed = p;
      break;
    }
  if (!seed)
    for (auto& p : reference_profiles())
      if (p.id == seed_id) {
        seed = std::move(p);
        break;
      }
  if (!seed)
    return std::unexpected(
        AppError::Internal{"canonical OpenCode seed `opencode-llamacpp` is missing"});

  domain::AgentProfile clone = std::move(*seed);
  clone.id = KAVO_TRY(fresh_profile_id(*ports_.ids, stored));
  if (!name) {
    clone.name = fmt::format("{} copy", clone.name);
  } else if (is_blank(*name)) {
    return std::unexpected(AppError::Invalid{"profile.name must not be empty"});
  } else {
    clone.name = std::move(*name);
  }
  if (opencode) {
    clone = domain::AgentProfile::with_opencode(std::move(clone), std::move(*opencode));
    clone.opencode_provider.reset();
  }
  KAVO_TRY(check_launch_paths(clone));
  KAVO_TRY(ports_.store->save(clone));
  return clone;
}

}  // namespace kavo::application
