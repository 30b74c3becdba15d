// Saving a Codex, Claude or OpenCode provider selection onto an agent
// profile, with its API key kept in the secret store. Every check that can
// refuse the save runs before the key is written, and a key reference that
// another stored profile names is never written over: the profile then
// gets a reference of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::domain {
class ProfileStore;
class SecretStore;
class IdGenerator;
}  // namespace kavo::domain

namespace kavo::application {

struct SaveCodexProviderProfileInput {
  domain::AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  std::optional<domain::CodexCustomProviderConfig> custom;
};

struct SaveClaudeProviderProfileInput {
  domain::AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
};

struct SaveOpenCodeProviderProfileInput {
  domain::AgentProfile profile;
  std::string provider_id;
  std::string model;
  std::string api_key;
  std::optional<domain::CustomProviderConfig> custom;
};

struct ProviderProfileSavePorts {
  std::shared_ptr<domain::ProfileStore> profiles;
  std::shared_ptr<domain::SecretStore> secrets;
  std::shared_ptr<domain::IdGenerator> ids;
};

class ProviderProfileSave {
 public:
  explicit ProviderProfileSave(ProviderProfileSavePorts ports) : ports_(std::move(ports)) {}

 protected:
  ProviderProfileSavePorts ports_;
};

class SaveCodexProviderProfile : public ProviderProfileSave {
 public:
  using ProviderProfileSave::ProviderProfileSave;
  AppResult<domain::AgentProfile> execute(SaveCodexProviderProfileInput input);
};

class SaveClaudeProviderProfile : public ProviderProfileSave {
 public:
  using ProviderProfileSave::ProviderProfileSave;
  AppResult<domain::AgentProfile> execute(SaveClaudeProviderProfileInput input);
};

class SaveOpenCodeProviderProfile : public ProviderProfileSave {
 public:
  using ProviderProfileSave::ProviderProfileSave;
  // Without a custom provider in the input, the catalogue's is taken.
  AppResult<domain::AgentProfile> execute(SaveOpenCodeProviderProfileInput input);
};

}  // namespace kavo::application
