// The documents that hold profiles ("profiles.json", "embedder.json").
#pragma once

#include <cstdint>
#include <vector>

#include "domain/profile/agent_profile.hpp"
#include "domain/profile/embedder.hpp"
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

KAVO_JSON_CODEC(ProfilesDoc);
KAVO_JSON_CODEC(EmbedderDoc);

}  // namespace kavo::domain
