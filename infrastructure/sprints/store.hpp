// Sprints as documents in `.kavoi/sprints/<id>/sprint.md` with a derived
// index, `.kavoi/sprints/index.json`, in execution order. The index is
// rebuilt from the documents after every change; a listing that finds it
// missing scans the documents and writes nothing. Every change holds the
// lock file `.kavoi/sprints/mutation.lock` from its first read to its
// index write, so two changes never both pass one version check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/work/sprint.hpp"

namespace kavo::infrastructure::sprints {

inline constexpr std::string_view kSprintLockLabel = "sprint mutation";

std::string sprint_root(std::string_view root);
std::string index_path(std::string_view root);
std::string sprint_dir(std::string_view root, domain::SprintId id);

std::string render_sprint_doc(const domain::Sprint& sprint);
Result<domain::Sprint, domain::SprintStoreError> parse_sprint_doc(std::string_view text);

// The entries of the folders named by a sprint id in its lower-case form
// whose document loads and carries that id; writes nothing.
Result<std::vector<domain::SprintIndexEntry>, domain::SprintStoreError> scan_index(
    std::string_view root);
// The scan, written as the index.
Result<std::vector<domain::SprintIndexEntry>, domain::SprintStoreError> rebuild_index(
    std::string_view root);

class FsSprintStore final : public domain::SprintStore {
 public:
  // The document lock of `.kavoi/sprints/plan`, whose file is
  // `.kavoi/sprints/.plan.lock`; in a folder Kavo may only read it holds
  // within the process.
  std::unique_ptr<domain::SprintPlanHold> hold_plan(const domain::ProjectPath& root) override;
  Result<void, domain::SprintStoreError> create(const domain::ProjectPath& root,
                                                const domain::Sprint& sprint) override;
  Result<domain::Sprint, domain::SprintStoreError> get(const domain::ProjectPath& root,
                                                       domain::SprintId id) override;
  Result<std::vector<domain::SprintIndexEntry>, domain::SprintStoreError> list(
      const domain::ProjectPath& root) override;
  Result<void, domain::SprintStoreError> update(const domain::ProjectPath& root,
                                                const domain::Sprint& sprint,
                                                std::uint64_t expected_version) override;
  Result<void, domain::SprintStoreError> delete_(const domain::ProjectPath& root,
                                                 domain::SprintId id) override;
};

}  // namespace kavo::infrastructure::sprints
