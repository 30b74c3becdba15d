// Tickets with their notebooks.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/issue.hpp"
#include "domain/ports/issue_store_error.hpp"

namespace kavo::domain {

// Tickets. The four changing operations are serialised per project (also
// against other processes) and bring the ticket index up to date before
// they return.
class IssueStore {
 public:
  virtual ~IssueStore() = default;
  // `Invalid` "issue #<n> already exists" when the number is taken.
  virtual Result<void, IssueStoreError> create(const ProjectPath& root, const Issue& issue) = 0;
  virtual Result<Issue, IssueStoreError> get_by_ref(const ProjectPath& root, IssueRef ref) = 0;
  virtual Result<std::vector<IssueIndexEntry>, IssueStoreError> list(const ProjectPath& root,
                                                                     IssueListFilter filter) = 0;
  // Written as given only when the stored version equals `expected_version`;
  // otherwise `VersionConflict` (expected, actual) and nothing is written.
  virtual Result<void, IssueStoreError> update(const ProjectPath& root, const Issue& issue,
                                               std::uint64_t expected_version) = 0;
  virtual Result<void, IssueStoreError> delete_(const ProjectPath& root, IssueRef ref) = 0;
  virtual Result<IssueCarnet, IssueStoreError> read_carnet(const ProjectPath& root,
                                                           IssueRef ref) = 0;
  // Under the store's per-project serialisation: a version other than
  // `expected_version` is `VersionConflict`; otherwise sets the notebook
  // with its author and time, bumps the version by one, validates the
  // ticket (writing nothing when that fails), saves it with the index and
  // answers the notebook as stored.
  virtual Result<IssueCarnet, IssueStoreError> write_carnet(const ProjectPath& root, IssueRef ref,
                                                            std::string text, IssueActor actor,
                                                            std::int64_t at_ms,
                                                            std::uint64_t expected_version) = 0;
};

}  // namespace kavo::domain
