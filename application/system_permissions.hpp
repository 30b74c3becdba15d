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

struct GetProjectSystemPermissionsPorts {
  std::shared_ptr<domain::SystemPermissionStore> store;
};

class GetProjectSystemPermissions {
 public:
  explicit GetProjectSystemPermissions(GetProjectSystemPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  AppResult<domain::ProjectSystemPermissions> execute(const domain::Project& project);

 private:
  GetProjectSystemPermissionsPorts ports_;
};

struct UpdateProjectSystemPermissionsPorts {
  std::shared_ptr<domain::SystemPermissionStore> store;
};

class UpdateProjectSystemPermissions {
 public:
  explicit UpdateProjectSystemPermissions(UpdateProjectSystemPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  // A set without a network policy, or none, clears the project default.
  AppResult<domain::ProjectSystemPermissions> execute(
      const domain::Project& project, std::optional<domain::SystemPermissionSet> set);

 private:
  UpdateProjectSystemPermissionsPorts ports_;
};

struct UpdateAgentSystemPermissionsPorts {
  std::shared_ptr<domain::SystemPermissionStore> store;
};

class UpdateAgentSystemPermissions {
 public:
  explicit UpdateAgentSystemPermissions(UpdateAgentSystemPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  // Drops the agent's overrides; appends the set only when it has a policy.
  AppResult<domain::ProjectSystemPermissions> execute(
      const domain::Project& project, domain::AgentId agent,
      std::optional<domain::SystemPermissionSet> set);

 private:
  UpdateAgentSystemPermissionsPorts ports_;
};

struct ResolveAgentSystemPermissionsPorts {
  std::shared_ptr<domain::SystemPermissionStore> store;
  std::shared_ptr<domain::RuntimePermissionProbe> probe;
};

class ResolveAgentSystemPermissions {
 public:
  explicit ResolveAgentSystemPermissions(ResolveAgentSystemPermissionsPorts ports)
      : ports_(std::move(ports)) {}
  // The probe is asked only once the document has loaded.
  AppResult<domain::ResolvedAgentSystemPermissions> execute(const domain::Project& project,
                                                            domain::AgentId agent);

 private:
  ResolveAgentSystemPermissionsPorts ports_;
};

}  // namespace kavo::application
