#include "application/agent/provider_save.hpp"

#include <fmt/core.h>

#include "application/agent/provider_catalogue.hpp"
#include "application/agent/usecases.hpp"
#include "base/overloaded.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/secret.hpp"

namespace kavo::application {

namespace {

// The profile's own reference when it has one that no other stored profile
// names; else a new one.
domain::SecretRef key_ref(const std::optional<domain::SecretRef>& earlier,
                          const domain::AgentProfile& profile,
                          const std::vector<domain::AgentProfile>& stored,
                          domain::IdGenerator& ids) {
  if (earlier && !earlier->text().empty() && !key_named_elsewhere(stored, profile.id, *earlier))
    return *earlier;
  return domain::SecretRef(ids.new_uuid().to_string());
}

// The refusals of the profile store, checked before anything is written.
AppResult<void> storable(const domain::AgentProfile& profile) {
  if (profile.opencode && profile.opencode_provider)
    return std::unexpected(
        AppError::Invalid{fmt::format(fmt::runtime(domain::kProfileBothOpenCode), profile.name)});
  return check_launch_paths(profile);
}

// Writes the key, then the profile; every check has run.
AppResult<domain::AgentProfile> put_and_save(domain::SecretStore& secrets,
                                             domain::ProfileStore& profiles,
                                             const domain::SecretRef& ref, std::string_view api_key,
                                             domain::AgentProfile profile) {
  KAVO_TRY(storable(profile));
  KAVO_TRY(secrets.put(ref, api_key));
  KAVO_TRY(profiles.save(profile));
  return profile;
}

}  // namespace

AppResult<domain::AgentProfile> SaveCodexProviderProfile::execute(
    SaveCodexProviderProfileInput input) {
  const auto stored = KAVO_TRY(ports_.profiles->list());
  std::optional<domain::SecretRef> earlier;
  if (input.profile.codex_provider) earlier = input.profile.codex_provider->api_key_ref;
  const auto ref = key_ref(earlier, input.profile, stored, *ports_.ids);
  auto selection = domain::CodexProviderConfig::create(std::move(input.provider_id),
                                                       std::move(input.model), ref);
  if (!selection) return std::unexpected(invalid(selection.error()));
  if (input.custom)
    *selection =
        domain::CodexProviderConfig::with_custom(std::move(*selection), std::move(*input.custom));
  return put_and_save(
      *ports_.secrets, *ports_.profiles, ref, input.api_key,
      domain::AgentProfile::with_codex_provider(std::move(input.profile), std::move(*selection)));
}

AppResult<domain::AgentProfile> SaveClaudeProviderProfile::execute(
    SaveClaudeProviderProfileInput input) {
  const auto stored = KAVO_TRY(ports_.profiles->list());
  std::optional<domain::SecretRef> earlier;
  if (input.profile.claude_provider) earlier = input.profile.claude_provider->api_key_ref;
  const auto ref = key_ref(earlier, input.profile, stored, *ports_.ids);
  auto selection = domain::ClaudeProviderConfig::create(std::move(input.provider_id),
                                                        std::move(input.model), ref);
  if (!selection) return std::unexpected(invalid(selection.error()));
  return put_and_save(
      *ports_.secrets, *ports_.profiles, ref, input.api_key,
      domain::AgentProfile::with_claude_provider(std::move(input.profile), std::move(*selection)));
}

AppResult<domain::AgentProfile> SaveOpenCodeProviderProfile::execute(
    SaveOpenCodeProviderProfileInput input) {
  std::optional<domain::CustomProviderConfig> custom = std::move(input.custom);
  if (!custom) {
    auto outcome = catalogue_custom_provider(input.provider_id, input.model);
    if (auto* refused = std::get_if<CustomProviderRefused>(&outcome))
      return std::unexpected(AppError::Invalid{std::move(refused->message)});
    if (auto* config = std::get_if<domain::CustomProviderConfig>(&outcome))
      custom = std::move(*config);
  }
  const auto stored = KAVO_TRY(ports_.profiles->list());
  std::optional<domain::SecretRef> earlier;
  if (input.profile.opencode_provider) earlier = input.profile.opencode_provider->api_key_ref;
  const auto ref = key_ref(earlier, input.profile, stored, *ports_.ids);
  auto selection = domain::OpenCodeProviderConfig::create(std::move(input.provider_id),
                                                          std::move(input.model), ref);
  if (!selection) return std::unexpected(invalid(selection.error()));
  if (custom)
    *selection =
        domain::OpenCodeProviderConfig::with_custom(std::move(*selection), std::move(*custom));
  return put_and_save(*ports_.secrets, *ports_.profiles, ref, input.api_key,
                      domain::AgentProfile::with_opencode_provider(std::move(input.profile),
                                                                   std::move(*selection)));
}

}  // namespace kavo::application
