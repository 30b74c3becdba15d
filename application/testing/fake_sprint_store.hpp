// Sprints held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "application/testing/call_log.hpp"
#include "application/testing/fail_at.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/project.hpp"
#include "domain/work/sprint.hpp"

namespace kavo::application::testing {

class FakeSprintStore final : public domain::SprintStore {
 public:
  explicit FakeSprintStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // One plan for every project, as one project's would be.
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

  void put(domain::Sprint sprint);
  std::optional<domain::Sprint> find(domain::SprintId id) const;
  std::optional<FailAt<domain::SprintStoreError>> fail_update;

 private:
  mutable std::mutex mutex_;
  std::mutex plan_;
  std::shared_ptr<CallLog> log_;
  std::vector<domain::Sprint> sprints_;
  std::uint32_t updates_ = 0;
};

}  // namespace kavo::application::testing
