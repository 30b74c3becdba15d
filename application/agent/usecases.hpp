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

struct ListProfilesPorts {
  std::shared_ptr<domain::ProfileStore> store;
};

class ListProfiles {
 public:
  explicit ListProfiles(ListProfilesPorts ports) : ports_(std::move(ports)) {}
  AppResult<ListProfilesOutput> execute();

 private:
  ListProfilesPorts ports_;
};

struct SaveProfilePorts {
  std::shared_ptr<domain::ProfileStore> store;
};

class SaveProfile {
 public:
  explicit SaveProfile(SaveProfilePorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::AgentProfile> execute(domain::AgentProfile profile);

 private:
  SaveProfilePorts ports_;
};

struct DeleteProfilePorts {
  std::shared_ptr<domain::ProfileStore> store;
  std::shared_ptr<domain::SecretStore> secrets;
};

class DeleteProfile {
 public:
  explicit DeleteProfile(DeleteProfilePorts ports) : ports_(std::move(ports)) {}
  // Deletes the profile, then its OpenCode, Codex and Claude keys that no
  // other stored profile names.
  AppResult<void> execute(domain::ProfileId id);

 private:
  DeleteProfilePorts ports_;
};

struct FirstRunStatePorts {
  std::shared_ptr<domain::ProfileStore> store;
};

class FirstRunState {
 public:
  explicit FirstRunState(FirstRunStatePorts ports) : ports_(std::move(ports)) {}
  AppResult<FirstRunStateOutput> execute();

 private:
  FirstRunStatePorts ports_;
};

struct DetectProfilesPorts {
  std::shared_ptr<domain::AgentRuntime> runtime;
};

class DetectProfiles {
 public:
  explicit DetectProfiles(DetectProfilesPorts ports) : ports_(std::move(ports)) {}
  // One thread per candidate, all started before the first is joined;
  // results in input order, a detection error counting as unavailable.
  AppResult<DetectProfilesOutput> execute(std::vector<domain::AgentProfile> candidates);

 private:
  DetectProfilesPorts ports_;
};

struct ConfigureProfilesPorts {
  std::shared_ptr<domain::ProfileStore> store;
};

class ConfigureProfiles {
 public:
  explicit ConfigureProfiles(ConfigureProfilesPorts ports) : ports_(std::move(ports)) {}
  // Saves in order up to the first refusal; an empty list only marks the
  // store configured.
  AppResult<ConfigureProfilesOutput> execute(std::vector<domain::AgentProfile> profiles);

 private:
  ConfigureProfilesPorts ports_;
};

struct CloneOpenCodeProfileFromSeedPorts {
  std::shared_ptr<domain::ProfileStore> store;
  std::shared_ptr<domain::IdGenerator> ids;
};

class CloneOpenCodeProfileFromSeed {
 public:
  explicit CloneOpenCodeProfileFromSeed(CloneOpenCodeProfileFromSeedPorts ports)
      : ports_(std::move(ports)) {}
  AppResult<domain::AgentProfile> execute(std::optional<std::string> name,
                                          std::optional<domain::OpenCodeConfig> opencode);

 private:
  CloneOpenCodeProfileFromSeedPorts ports_;
};

}  // namespace kavo::application
