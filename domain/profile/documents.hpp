// The documents that hold profiles ("profiles.json", "embedder.json") and
// the requests of the profile commands. Reading runs no constructor: the
// texts of a request reach the command as sent, blank ones included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/profile/agent_profile.hpp"
#include "domain/profile/embedder.hpp"
#include "domain/profile/provider.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct ProfilesDoc {
  // Written as 1; not looked at on read.
  std::uint32_t version = 1;
  std::vector<AgentProfile> profiles;
  friend bool operator==(const ProfilesDoc&, const ProfilesDoc&) = default;
};

struct EmbedderDoc {
  std::uint32_t version = 1;
  std::vector<EmbedderProfile> profiles;
  friend bool operator==(const EmbedderDoc&, const EmbedderDoc&) = default;
};

struct SaveProfileRequestDto {
  AgentProfile profile;
  friend bool operator==(const SaveProfileRequestDto&, const SaveProfileRequestDto&) = default;
};

// `api_key` goes to the secret store, never into the profile.
struct SaveClaudeProviderProfileRequestDto {
  AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  friend bool operator==(const SaveClaudeProviderProfileRequestDto&,
                         const SaveClaudeProviderProfileRequestDto&) = default;
};

struct SaveCodexProviderProfileRequestDto {
  AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  std::optional<CodexCustomProviderConfig> custom;
  friend bool operator==(const SaveCodexProviderProfileRequestDto&,
                         const SaveCodexProviderProfileRequestDto&) = default;
};

struct SaveOpenCodeProviderProfileRequestDto {
  AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  std::optional<CustomProviderConfig> custom;
  friend bool operator==(const SaveOpenCodeProviderProfileRequestDto&,
                         const SaveOpenCodeProviderProfileRequestDto&) = default;
};

struct SaveEmbedderProfileRequestDto {
  EmbedderProfile profile;
  friend bool operator==(const SaveEmbedderProfileRequestDto&,
                         const SaveEmbedderProfileRequestDto&) = default;
};

struct ConfigureProfilesRequestDto {
  std::vector<AgentProfile> profiles;
  friend bool operator==(const ConfigureProfilesRequestDto&,
                         const ConfigureProfilesRequestDto&) = default;
};

KAVO_JSON_CODEC(ProfilesDoc);
KAVO_JSON_CODEC(EmbedderDoc);
KAVO_JSON_CODEC(SaveProfileRequestDto);
KAVO_JSON_CODEC(SaveClaudeProviderProfileRequestDto);
KAVO_JSON_CODEC(SaveCodexProviderProfileRequestDto);
KAVO_JSON_CODEC(SaveOpenCodeProviderProfileRequestDto);
KAVO_JSON_CODEC(SaveEmbedderProfileRequestDto);
KAVO_JSON_CODEC(ConfigureProfilesRequestDto);

}  // namespace kavo::domain
