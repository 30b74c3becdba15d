// The provider keys of a launch: the API keys of the profile's Codex and
// Claude provider selections, read from the secret store and put into the
// agent child's environment, with the Codex home folder. (The OpenCode
// selection's key goes into the OpenCode configuration file instead.)
#pragma once

#include <string>
#include <string_view>

#include "application/error.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::domain {
class SecretStore;
}  // namespace kavo::domain

namespace kavo::application {

// The first entry named `name` (compared byte for byte) gets `value` in
// place; without one the pair is appended. Nothing is removed or moved.
void upsert_env(domain::EnvPairs& env, std::string_view name, std::string_view value);

// The key stored under `ref` for the provider kind `who` ("Codex",
// "Claude", "OpenCode"): Invalid without a secret store or without a
// stored key, the converted store error on a failure. An empty stored key
// is a key.
AppResult<std::string> read_provider_key(domain::SecretStore* secrets, std::string_view who,
                                         std::string_view provider_id,
                                         const domain::SecretRef& ref);

// Codex first (OPENAI_API_KEY, then CODEX_HOME = "<run folder>/.codex"),
// then Claude (ANTHROPIC_API_KEY), each only when the profile selects that
// provider. A selection without a secret store, a store failure or a key
// not stored fails, and the later selection is not read. `secrets` may be
// null.
AppResult<void> apply_profile_provider_env(const domain::AgentProfile& profile,
                                           domain::SecretStore* secrets, std::string_view run_dir,
                                           domain::EnvPairs& env);

}  // namespace kavo::application
