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

class GetProjectPermissions {
 public:
  explicit GetProjectPermissions(std::shared_ptr<domain::PermissionStore> store)
      : store_(std::move(store)) {}
  AppResult<domain::ProjectPermissions> execute(const domain::Project& project);

 private:
  std::shared_ptr<domain::PermissionStore> store_;
};

class UpdateProjectPermissions {
 public:
  explicit UpdateProjectPermissions(std::shared_ptr<domain::PermissionStore> store)
      : store_(std::move(store)) {}
  // The set replaces the defaults whole; none clears them.
  AppResult<domain::ProjectPermissions> execute(const domain::Project& project,
                                                std::optional<domain::PermissionSet> set);

 private:
  std::shared_ptr<domain::PermissionStore> store_;
};

class UpdateAgentPermissions {
 public:
  explicit UpdateAgentPermissions(std::shared_ptr<domain::PermissionStore> store)
      : store_(std::move(store)) {}
  // Drops the agent's overrides and appends the set, when given, last.
  AppResult<domain::ProjectPermissions> execute(const domain::Project& project,
                                                domain::AgentId agent,
                                                std::optional<domain::PermissionSet> set);

 private:
  std::shared_ptr<domain::PermissionStore> store_;
};

class ResolveAgentPermissions {
 public:
  explicit ResolveAgentPermissions(std::shared_ptr<domain::PermissionStore> store)
      : store_(std::move(store)) {}
  // None when neither defaults nor an override exist.
  AppResult<std::optional<domain::EffectivePermissions>> execute(const domain::Project& project,
                                                                 domain::AgentId agent);

 private:
  std::shared_ptr<domain::PermissionStore> store_;
};

}  // namespace kavo::application
