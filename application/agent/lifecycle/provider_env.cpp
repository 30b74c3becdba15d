#include "application/agent/lifecycle/provider_env.hpp"

#include <fmt/core.h>

#include "application/agent/lifecycle/run_dir.hpp"
#include "domain/ports/secret_store.hpp"

namespace kavo::application {

AppResult<std::string> read_provider_key(domain::SecretStore* secrets, std::string_view who,
                                         std::string_view provider_id,
                                         const domain::SecretRef& ref) {
  if (secrets == nullptr)
    return std::unexpected(AppError::Invalid{
        fmt::format("{} provider profile requires a SecretStore, none injected", who)});
  std::optional<std::string> key = KAVO_TRY(secrets->get(ref));
  if (!key)
    return std::unexpected(AppError::Invalid{fmt::format(
        "no secret found for {} provider `{}` (secret ref `{}`)", who, provider_id, ref.text())});
  return std::move(*key);
}

void upsert_env(domain::EnvPairs& env, std::string_view name, std::string_view value) {
  for (auto& [n, v] : env) {
    if (n == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(std::string(name), std::string(value));
}

AppResult<void> apply_profile_provider_env(const domain::AgentProfile& profile,
                                           domain::SecretStore* secrets, std::string_view run_dir,
                                           domain::EnvPairs& env) {
  if (const auto& codex = profile.codex_provider) {
    const std::string key =
        KAVO_TRY(read_provider_key(secrets, "Codex", codex->provider_id, codex->api_key_ref));
    upsert_env(env, "OPENAI_API_KEY", key);
    upsert_env(env, "CODEX_HOME", join(run_dir, ".codex"));
  }
  if (const auto& claude = profile.claude_provider) {
    const std::string key =
        KAVO_TRY(read_provider_key(secrets, "Claude", claude->provider_id, claude->api_key_ref));
    upsert_env(env, "ANTHROPIC_API_KEY", key);
  }
  return {};
}

}  // namespace kavo::application
