// Whether a confined agent could read a file itself: Kavo reads nothing on
// an agent's behalf that the agent's own confinement keeps from it.
//
//   confinement_reads(perms, "/work/app", "/work/app/secret/key");  // false under a read deny of
//   secret/**
#pragma once

#include <optional>
#include <string_view>

#include "domain/permission/permission.hpp"

namespace kavo::domain {

// Whether an agent under `permissions` may read the file at `path`
// (absolute, every link resolved) of the project at `project_root`. No
// permissions read everything. Otherwise a read deny that names the file,
// or its whole tree, refuses it; and where the sandbox plan restricts
// reading, only its read and write grants are read.
bool confinement_reads(const std::optional<EffectivePermissions>& permissions,
                       std::string_view project_root, std::string_view path);

}  // namespace kavo::domain
