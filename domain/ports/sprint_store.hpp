// Sprints and their error.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). Where an operation takes a project root it works on that project's
// documents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the sprint store.
struct SprintStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "sprint not found";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "sprint version conflict: expected {}, actual {}";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    static constexpr std::string_view kText = "sprint invalid: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "sprint store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(SprintStoreError, NotFound, VersionConflict, Invalid, Store);
};

// Keeps a project's sprint plan to its holder until destroyed.
class SprintPlanHold {
 public:
  virtual ~SprintPlanHold() = default;
};

// Sprints.
class SprintStore {
 public:
  virtual ~SprintStore() = default;
  // Blocks until the caller alone may change the project's sprint plan
  // (which sprints exist, their orders, which tickets they hold), also
  // against other processes. A change that decides what it writes from
  // what it read holds it over both. Not reentrant.
  virtual std::unique_ptr<SprintPlanHold> hold_plan(const ProjectPath& root) = 0;
  // `Invalid` "sprint <id> already exists" when the id is taken.
  virtual Result<void, SprintStoreError> create(const ProjectPath& root, const Sprint& sprint) = 0;
  virtual Result<Sprint, SprintStoreError> get(const ProjectPath& root, SprintId id) = 0;
  // By order number, ascending; equal numbers keep their index order.
  virtual Result<std::vector<SprintIndexEntry>, SprintStoreError> list(const ProjectPath& root) = 0;
  // As IssueStore::update.
  virtual Result<void, SprintStoreError> update(const ProjectPath& root, const Sprint& sprint,
                                                std::uint64_t expected_version) = 0;
  virtual Result<void, SprintStoreError> delete_(const ProjectPath& root, SprintId id) = 0;
};

}  // namespace kavo::domain
