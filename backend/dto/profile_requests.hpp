// The requests of the profile commands: saving one profile (plain, with a
// provider, or an embedder), replacing them all, and cloning the seeded
// OpenCode profile. Reading runs no constructor: the texts of a request
// reach the command as sent, blank ones included.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/profile/agent_profile.hpp"
#include "domain/profile/embedder.hpp"
#include "domain/profile/provider.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

struct SaveProfileRequestDto {
  domain::AgentProfile profile;
  friend bool operator==(const SaveProfileRequestDto&, const SaveProfileRequestDto&) = default;
};

// `api_key` goes to the secret store, never into the profile.
struct SaveClaudeProviderProfileRequestDto {
  domain::AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  friend bool operator==(const SaveClaudeProviderProfileRequestDto&,
                         const SaveClaudeProviderProfileRequestDto&) = default;
};

struct SaveCodexProviderProfileRequestDto {
  domain::AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  std::optional<domain::CodexCustomProviderConfig> custom;
  friend bool operator==(const SaveCodexProviderProfileRequestDto&,
                         const SaveCodexProviderProfileRequestDto&) = default;
};

struct SaveOpenCodeProviderProfileRequestDto {
  domain::AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  std::optional<domain::CustomProviderConfig> custom;
  friend bool operator==(const SaveOpenCodeProviderProfileRequestDto&,
                         const SaveOpenCodeProviderProfileRequestDto&) = default;
};

struct SaveEmbedderProfileRequestDto {
  domain::EmbedderProfile profile;
  friend bool operator==(const SaveEmbedderProfileRequestDto&,
                         const SaveEmbedderProfileRequestDto&) = default;
};

struct ConfigureProfilesRequestDto {
  std::vector<domain::AgentProfile> profiles;
  friend bool operator==(const ConfigureProfilesRequestDto&,
                         const ConfigureProfilesRequestDto&) = default;
};

// The request of `clone_opencode_profile_from_seed`.
struct CloneOpenCodeProfileFromSeedRequestDto {
  std::optional<std::string> name;
  std::optional<domain::OpenCodeConfig> opencode;
  friend bool operator==(const CloneOpenCodeProfileFromSeedRequestDto&,
                         const CloneOpenCodeProfileFromSeedRequestDto&) = default;
};

KAVO_JSON_CODEC(SaveProfileRequestDto);
KAVO_JSON_CODEC(SaveClaudeProviderProfileRequestDto);
KAVO_JSON_CODEC(SaveCodexProviderProfileRequestDto);
KAVO_JSON_CODEC(SaveOpenCodeProviderProfileRequestDto);
KAVO_JSON_CODEC(SaveEmbedderProfileRequestDto);
KAVO_JSON_CODEC(ConfigureProfilesRequestDto);
KAVO_JSON_CODEC(CloneOpenCodeProfileFromSeedRequestDto);

}  // namespace kavo::backend::dto
