// The user's agent profiles: list, save and delete them, the first-run
// state, which candidates have their agent CLI installed, the profiles
// chosen at first run, and new profiles cloned from the OpenCode seed.
//
// A profile is saved only when the files a launch writes for it (the
// convention file, the MCP configuration) stay inside the run folder. A
// deleted profile goes before its keys, and a key that another stored
// profile still names is kept.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::domain {
class ProfileStore;
class SecretStore;
class AgentRuntime;
class IdGenerator;
class SecretRef;
}  // namespace kavo::domain

namespace kavo::application {

struct ListProfilesOutput {
  std::vector<domain::AgentProfile> profiles;
  friend bool operator==(const ListProfilesOutput&, const ListProfilesOutput&) = default;
};
using ConfigureProfilesOutput = ListProfilesOutput;
using ReferenceProfilesOutput = ListProfilesOutput;

struct ProfileAvailability {
  domain::AgentProfile profile;
  bool available = false;
  friend bool operator==(const ProfileAvailability&, const ProfileAvailability&) = default;
};
using DetectProfilesOutput = std::vector<ProfileAvailability>;

struct FirstRunStateOutput {
  bool first_run = false;
  std::vector<domain::AgentProfile> reference_profiles;
};

// Invalid with the path rule's text when a file a launch writes for the
// profile (convention file, MCP configuration targets) would land outside
// its run folder.
AppResult<void> check_launch_paths(const domain::AgentProfile& profile);

// Whether a stored profile other than `except` names `ref` as a key.
bool key_named_elsewhere(std::span<const domain::AgentProfile> stored, domain::ProfileId except,
                         const domain::SecretRef& ref);

// The first of up to 16 draws that no stored profile has as id.
AppResult<domain::ProfileId> fresh_profile_id(domain::IdGenerator& ids,
                                              std::span<const domain::AgentProfile> stored);

class ListProfiles {
 public:
  explicit ListProfiles(std::shared_ptr<domain::ProfileStore> store) : store_(std::move(store)) {}
  AppResult<ListProfilesOutput> execute();

 private:
  std::shared_ptr<domain::ProfileStore> store_;
};

class SaveProfile {
 public:
  explicit SaveProfile(std::shared_ptr<domain::ProfileStore> store) : store_(std::move(store)) {}
  AppResult<domain::AgentProfile> execute(domain::AgentProfile profile);

 private:
  std::shared_ptr<domain::ProfileStore> store_;
};

class DeleteProfile {
 public:
  DeleteProfile(std::shared_ptr<domain::ProfileStore> store,
                std::shared_ptr<domain::SecretStore> secrets)
      : store_(std::move(store)), secrets_(std::move(secrets)) {}
  // Deletes the profile, then its OpenCode, Codex and Claude keys that no
  // other stored profile names.
  AppResult<void> execute(domain::ProfileId id);

 private:
  std::shared_ptr<domain::ProfileStore> store_;
  std::shared_ptr<domain::SecretStore> secrets_;
};

class FirstRunState {
 public:
  explicit FirstRunState(std::shared_ptr<domain::ProfileStore> store) : store_(std::move(store)) {}
  AppResult<FirstRunStateOutput> execute();

 private:
  std::shared_ptr<domain::ProfileStore> store_;
};

class DetectProfiles {
 public:
  explicit DetectProfiles(std::shared_ptr<domain::AgentRuntime> runtime)
      : runtime_(std::move(runtime)) {}
  // One thread per candidate, all started before the first is joined;
  // results in input order, a detection error counting as unavailable.
  AppResult<DetectProfilesOutput> execute(std::vector<domain::AgentProfile> candidates);

 private:
  std::shared_ptr<domain::AgentRuntime> runtime_;
};

class ConfigureProfiles {
 public:
  explicit ConfigureProfiles(std::shared_ptr<domain::ProfileStore> store)
      : store_(std::move(store)) {}
  // Saves in order up to the first refusal; an empty list only marks the
  // store configured.
  AppResult<ConfigureProfilesOutput> execute(std::vector<domain::AgentProfile> profiles);

 private:
  std::shared_ptr<domain::ProfileStore> store_;
};

class CloneOpenCodeProfileFromSeed {
 public:
  CloneOpenCodeProfileFromSeed(std::shared_ptr<domain::ProfileStore> store,
                               std::shared_ptr<domain::IdGenerator> ids)
      : store_(std::move(store)), ids_(std::move(ids)) {}
  AppResult<domain::AgentProfile> execute(std::optional<std::string> name,
                                          std::optional<domain::OpenCodeConfig> opencode);

 private:
  std::shared_ptr<domain::ProfileStore> store_;
  std::shared_ptr<domain::IdGenerator> ids_;
};

}  // namespace kavo::application
