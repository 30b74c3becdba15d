// Ports through which the use cases keep the user's and each project's
// configuration: projects and the workspace, agent and embedder profiles,
// agent manifests and context files, permission documents, MCP tool
// policies, skills, templates, window state, paired devices, the embedder
// prompt, the plugin registry and secrets.
//
// Every port may be shared by several threads. Every operation blocks (run
// it on a worker thread). (AgentToolPolicyStore, whose operations return at
// once, is declared beside the tool policy record.) A store
// reads each document it needs whole and writes back whole each document it
// changes; a document that does not exist yet reads as its empty form.
// Saving "by id" replaces the stored record of the same id where it stands,
// or appends. Unless a port names another error, failures are StoreError: a
// document that does not parse is `Serialization`, a file failure other
// than a missing file `Io`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

struct Project;
class ProjectPath;
struct PairedDevice;
class SecretRef;
namespace layout {
struct Workspace;
struct WindowStateSnapshot;
}  // namespace layout

// The error of the JSON and Markdown stores of the user data folder and of
// the project folder.
struct StoreError {
  struct NotFound {
    static constexpr std::string_view kText = "not found";
  };
  struct Serialization {
    static constexpr std::string_view kText = "serialization failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "store io failed: {}";
    std::string text;
  };
  // A document that parses but breaks a rule of the store.
  struct Invalid {
    static constexpr std::string_view kText = "invalid persisted item: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(StoreError, NotFound, Serialization, Io, Invalid);
};

// The error of the secret store.
struct SecretStoreError {
  struct Io {
    static constexpr std::string_view kText = "secret store io failed: {}";
    std::string text;
  };
  struct Crypto {
    static constexpr std::string_view kText = "secret store crypto failure: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(SecretStoreError, Io, Crypto);
};

// The error of the plugin registry store.
struct PluginRegistryError {
  struct Io {
    static constexpr std::string_view kText = "plugin registry I/O error: {}";
    std::string text;
  };
  struct Serialization {
    static constexpr std::string_view kText = "plugin registry serialization error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginRegistryError, Io, Serialization);
};

template <class T>
using StoreResult = Result<T, StoreError>;

class ProjectStore {
 public:
  virtual ~ProjectStore() = default;
  virtual StoreResult<std::vector<Project>> list_projects() = 0;
  virtual StoreResult<Project> load_project(ProjectId id) = 0;
  virtual StoreResult<void> save_project(const Project& project) = 0;
  virtual StoreResult<void> save_workspace(const layout::Workspace& workspace) = 0;
  // A workspace never saved reads as one without windows.
  virtual StoreResult<layout::Workspace> load_workspace() = 0;
};

// The text with which ProfileStore::save refuses a profile carrying both
// OpenCode settings; the profile's name fills the braces.
inline constexpr std::string_view kProfileBothOpenCode =
    "profile `{}` carries both `opencode` and `opencodeProvider` (mutually exclusive)";

class ProfileStore {
 public:
  virtual ~ProfileStore() = default;
  virtual StoreResult<std::vector<AgentProfile>> list() = 0;
  // Refuses, writing nothing, a profile with both `opencode` and
  // `opencodeProvider` (`Invalid`, kProfileBothOpenCode); saves by id.
  virtual StoreResult<void> save(const AgentProfile& profile) = 0;
  // Removes every profile with the id; `NotFound`, writing nothing, when
  // none has it.
  virtual StoreResult<void> delete_(ProfileId id) = 0;
  // Whether the profile document exists, even empty.
  virtual StoreResult<bool> is_configured() = 0;
  // Writes the document back as it is, so that it exists from then on.
  virtual StoreResult<void> mark_configured() = 0;
};

// A project's agent manifest and the Markdown context file of each agent.
class AgentContextStore {
 public:
  virtual ~AgentContextStore() = default;
  // `NotFound` for an agent missing from the manifest or without a file.
  virtual StoreResult<std::string> read_context(const Project& project, AgentId agent) = 0;
  // Creates missing parent folders; `NotFound` for an agent missing from
  // the manifest.
  virtual StoreResult<void> write_context(const Project& project, AgentId agent,
                                          std::string_view content) = 0;
  // Without a document: version 1, no agents, no orchestrator.
  virtual StoreResult<AgentManifest> load_manifest(const Project& project) = 0;
  virtual StoreResult<void> save_manifest(const Project& project,
                                          const AgentManifest& manifest) = 0;
  // Loads the manifest, lets `change` edit it, and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the manifest out from the load to the save, so that
  // two edits at once both land. `change` must not call the store.
  virtual StoreResult<bool> update_manifest(const Project& project,
                                            const std::function<bool(AgentManifest&)>& change);
};

// The three permission documents of a project; a missing document reads as
// the record's defaults, and a save replaces the document whole.
class PermissionStore {
 public:
  virtual ~PermissionStore() = default;
  virtual StoreResult<ProjectPermissions> load_permissions(const Project& project) = 0;
  virtual StoreResult<void> save_permissions(const Project& project,
                                             const ProjectPermissions& permissions) = 0;
  // Loads the document, lets `change` edit it and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the document out from the load to the save.
  virtual StoreResult<bool> update_permissions(
      const Project& project, const std::function<bool(ProjectPermissions&)>& change);
};

class SystemPermissionStore {
 public:
  virtual ~SystemPermissionStore() = default;
  virtual StoreResult<ProjectSystemPermissions> load_system_permissions(const Project& project) = 0;
  virtual StoreResult<void> save_system_permissions(
      const Project& project, const ProjectSystemPermissions& permissions) = 0;
  // As PermissionStore::update_permissions.
  virtual StoreResult<bool> update_system_permissions(
      const Project& project, const std::function<bool(ProjectSystemPermissions&)>& change);
};

class McpToolPermissionStore {
 public:
  virtual ~McpToolPermissionStore() = default;
  virtual StoreResult<ProjectMcpToolPermissions> load_mcp_tool_permissions(
      const Project& project) = 0;
  virtual StoreResult<void> save_mcp_tool_permissions(
      const Project& project, const ProjectMcpToolPermissions& permissions) = 0;
  // As PermissionStore::update_permissions.
  virtual StoreResult<bool> update_mcp_tool_permissions(
      const Project& project, const std::function<bool(ProjectMcpToolPermissions&)>& change);
};

class SkillStore {
 public:
  virtual ~SkillStore() = default;
  // Scope `global` reads the user's skills and ignores the root.
  virtual StoreResult<std::vector<Skill>> list(SkillScope scope, const ProjectPath& root) = 0;
  virtual StoreResult<Skill> get(SkillScope scope, const ProjectPath& root, SkillId id) = 0;
  // Saves by id in the scope the skill carries.
  virtual StoreResult<void> save(const Skill& skill, const ProjectPath& root) = 0;
  // `NotFound`, writing nothing, when the scope holds no such skill.
  virtual StoreResult<void> delete_(SkillScope scope, const ProjectPath& root, SkillId id) = 0;
};

class TemplateStore {
 public:
  virtual ~TemplateStore() = default;
  virtual StoreResult<std::vector<AgentTemplate>> list() = 0;
  virtual StoreResult<AgentTemplate> get(TemplateId id) = 0;
  virtual StoreResult<void> save(const AgentTemplate& template_) = 0;
  // `NotFound`, writing nothing, for an unknown id.
  virtual StoreResult<void> delete_(TemplateId id) = 0;
  // Reads the template, lets `change` edit it and saves it when `change`
  // answers true; answers whether it saved. `NotFound` for an unknown id.
  // A store that can keeps every other change out from the read to the
  // save, so that two updates never write the same next version.
  virtual StoreResult<bool> update(TemplateId id,
                                   const std::function<bool(AgentTemplate&)>& change);
};

class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  virtual StoreResult<void> save_window_state(const layout::WindowStateSnapshot& snapshot) = 0;
  // A snapshot never saved reads as the empty snapshot.
  virtual StoreResult<layout::WindowStateSnapshot> load_window_state() = 0;
};

// Paired browser devices. An implementation gives the first two
// operations; the last two have defaults built on them.
class DeviceSessionStore {
 public:
  virtual ~DeviceSessionStore() = default;
  virtual StoreResult<std::vector<PairedDevice>> load_devices() = 0;
  // Replaces the stored list whole, in the given order.
  virtual StoreResult<void> save_devices(const std::vector<PairedDevice>& devices) = 0;
  // Loads the list, lets `change` edit it, and saves it when `change`
  // answers true; answers whether it saved. A store that can keeps every
  // other change of the list out from the load to the save, so that a
  // device revoked meanwhile is not written back.
  virtual StoreResult<bool> update_devices(
      const std::function<bool(std::vector<PairedDevice>&)>& change);
  // Removes every device with the id and saves the rest (through
  // update_devices); false, writing nothing, when none has it. A load or
  // save failure is passed on.
  virtual StoreResult<bool> remove_device(DeviceId id);
  // The first stored device whose session token hash matches `token`
  // (compared in constant time). Writes nothing.
  virtual StoreResult<std::optional<PairedDevice>> authenticate_token(
      std::span<const std::uint8_t> token);
};

class EmbedderProfileStore {
 public:
  virtual ~EmbedderProfileStore() = default;
  virtual StoreResult<std::vector<EmbedderProfile>> list() = 0;
  // Saves by the profile's id (a text, compared exactly).
  virtual StoreResult<void> save(const EmbedderProfile& profile) = 0;
  // Removes every profile with the id; `NotFound`, writing nothing, when
  // none has it.
  virtual StoreResult<void> delete_(std::string_view id) = 0;
};

// How the user dismissed the suggestion to configure an embedder.
enum class EmbedderPromptDismissal : std::uint8_t { Later, Never };

class EmbedderPromptStore {
 public:
  virtual ~EmbedderPromptStore() = default;
  // Never fails: a missing, unreadable or unparsable record reads as none.
  virtual std::optional<EmbedderPromptDismissal> read(const ProjectPath& root) = 0;
  virtual StoreResult<void> write(const ProjectPath& root, EmbedderPromptDismissal dismissal) = 0;
};

class PluginRegistryStore {
 public:
  virtual ~PluginRegistryStore() = default;
  // A registry never saved reads as the empty registry of version 1.
  virtual Result<PluginRegistry, PluginRegistryError> load_registry() = 0;
  virtual Result<void, PluginRegistryError> save_registry(const PluginRegistry& registry) = 0;
};

// Secrets, kept encrypted at rest by the implementation.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<void, SecretStoreError> put(const SecretRef& ref, std::string_view secret) = 0;
  // None when nothing is stored; a secret that cannot be decrypted is
  // `Crypto`.
  virtual Result<std::optional<std::string>, SecretStoreError> get(const SecretRef& ref) = 0;
  // A reference with nothing stored under it is not an error.
  virtual Result<void, SecretStoreError> delete_(const SecretRef& ref) = 0;
};

}  // namespace kavo::domain
