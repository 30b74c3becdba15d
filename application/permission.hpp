// A project's file and command permissions: read, replace the project
// defaults or one agent's override, and resolve what an agent may do. An
// update is one locked read-change-write of the document, so two edits of
// one project never lose each other; the version is kept as read.
#pragma once

#include <memory>
#include <optional>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/permission/permission.hpp"

namespace kavo::domain {
class PermissionStore;
struct Project;
}  // namespace kavo::domain

namespace kavo::application {

struct GetProjectPermissionsPorts {
  std::shared_ptr<domain::PermissionStore> store;
};

class GetProjectPermissions {
 public:
  explicit GetProjectPermissions(GetProjectPermissionsPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::ProjectPermissions> execute(const domain::Project& project);

 private:
  GetProjectPermissionsPorts ports_;
};

struct UpdateProjectPermissionsPorts {
  std::shared_ptr<domain::PermissionStore> store;
};

class UpdateProjectPermissions {
 public:
  explicit UpdateProjectPermissions(UpdateProjectPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  // The set replaces the defaults whole; none clears them.
  AppResult<domain::ProjectPermissions> execute(const domain::Project& project,
                                                std::optional<domain::PermissionSet> set);

 private:
  UpdateProjectPermissionsPorts ports_;
};

struct UpdateAgentPermissionsPorts {
  std::shared_ptr<domain::PermissionStore> store;
};

class UpdateAgentPermissions {
 public:
  explicit UpdateAgentPermissions(UpdateAgentPermissionsPorts ports) : ports_(std::move(ports)) {}
  // Drops the agent's overrides and appends the set, when given, last.
  AppResult<domain::ProjectPermissions> execute(const domain::Project& project,
                                                domain::AgentId agent,
                                                std::optional<domain::PermissionSet> set);

 private:
  UpdateAgentPermissionsPorts ports_;
};

struct ResolveAgentPermissionsPorts {
  std::shared_ptr<domain::PermissionStore> store;
};

class ResolveAgentPermissions {
 public:
  explicit ResolveAgentPermissions(ResolveAgentPermissionsPorts ports) : ports_(std::move(ports)) {}
  // None when neither defaults nor an override exist.
  AppResult<std::optional<domain::EffectivePermissions>> execute(const domain::Project& project,
                                                                 domain::AgentId agent);

 private:
  ResolveAgentPermissionsPorts ports_;
};

}  // namespace kavo::application
