// A project's network permission, per project and per agent: read, edit
// (one locked read-change-write each) and resolve against what the agent's
// runtime reports.
#pragma once

#include <memory>
#include <optional>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/permission/system_permissions.hpp"

namespace kavo::domain {
class SystemPermissionStore;
class RuntimePermissionProbe;
struct Project;
}  // namespace kavo::domain

namespace kavo::application {

class GetProjectSystemPermissions {
 public:
  explicit GetProjectSystemPermissions(std::shared_ptr<domain::SystemPermissionStore> store)
      : store_(std::move(store)) {}
  AppResult<domain::ProjectSystemPermissions> execute(const domain::Project& project);

 private:
  std::shared_ptr<domain::SystemPermissionStore> store_;
};

class UpdateProjectSystemPermissions {
 public:
  explicit UpdateProjectSystemPermissions(std::shared_ptr<domain::SystemPermissionStore> store)
      : store_(std::move(store)) {}
  // A set without a network policy, or none, clears the project default.
  AppResult<domain::ProjectSystemPermissions> execute(
      const domain::Project& project, std::optional<domain::SystemPermissionSet> set);

 private:
  std::shared_ptr<domain::SystemPermissionStore> store_;
};

class UpdateAgentSystemPermissions {
 public:
  explicit UpdateAgentSystemPermissions(std::shared_ptr<domain::SystemPermissionStore> store)
      : store_(std::move(store)) {}
  // Drops the agent's overrides; appends the set only when it has a policy.
  AppResult<domain::ProjectSystemPermissions> execute(
      const domain::Project& project, domain::AgentId agent,
      std::optional<domain::SystemPermissionSet> set);

 private:
  std::shared_ptr<domain::SystemPermissionStore> store_;
};

class ResolveAgentSystemPermissions {
 public:
  ResolveAgentSystemPermissions(std::shared_ptr<domain::SystemPermissionStore> store,
                                std::shared_ptr<domain::RuntimePermissionProbe> probe)
      : store_(std::move(store)), probe_(std::move(probe)) {}
  // The probe is asked only once the document has loaded.
  AppResult<domain::ResolvedAgentSystemPermissions> execute(const domain::Project& project,
                                                            domain::AgentId agent);

 private:
  std::shared_ptr<domain::SystemPermissionStore> store_;
  std::shared_ptr<domain::RuntimePermissionProbe> probe_;
};

}  // namespace kavo::application
