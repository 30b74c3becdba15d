// What a permission projector makes of an agent's permissions for one agent
// program: the files to place in its run folder, the arguments to add to
// its command line and the variables to set in its environment.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"

namespace kavo::domain {

struct ProjectedFile {
  // Written as the whole file, replacing what was there.
  struct WholeFile {
    // Relative to the run folder.
    std::string path;
    std::string content;
    friend bool operator==(const WholeFile&, const WholeFile&) = default;
  };
  // A TOML text merged into the existing file: the listed tables and
  // top-level keys come from `content`, everything else of the file stays.
  struct ManagedMerge {
    std::string path;
    std::vector<std::string> managed_tables;
    std::vector<std::string> managed_keys;
    std::string content;
    friend bool operator==(const ManagedMerge&, const ManagedMerge&) = default;
  };
  using Variant = std::variant<WholeFile, ManagedMerge>;

  template <AlternativeOf<Variant> V>
  ProjectedFile(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const ProjectedFile&, const ProjectedFile&) = default;

  Variant value;
};

struct PermissionProjection {
  std::vector<ProjectedFile> files;
  // In order.
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;

  friend bool operator==(const PermissionProjection&, const PermissionProjection&) = default;
};

}  // namespace kavo::domain
