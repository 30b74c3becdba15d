// Tickets held in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/testing/call_log.hpp"
#include "application/testing/fail_at.hpp"
#include "domain/ports/issue_store.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"

namespace kavo::application::testing {

// Tickets held in memory, one project at a time (the root is logged but
// not used to tell projects apart). Versions are checked as the store
// does; list filters by status, priority, agent and sprint.
class FakeIssueStore final : public domain::IssueStore {
 public:
  explicit FakeIssueStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  Result<void, domain::IssueStoreError> create(const domain::ProjectPath& root,
                                               const domain::Issue& issue) override;
  Result<domain::Issue, domain::IssueStoreError> get_by_ref(const domain::ProjectPath& root,
                                                            domain::IssueRef ref) override;
  Result<std::vector<domain::IssueIndexEntry>, domain::IssueStoreError> list(
      const domain::ProjectPath& root, domain::IssueListFilter filter) override;
  Result<void, domain::IssueStoreError> update(const domain::ProjectPath& root,
                                               const domain::Issue& issue,
                                               std::uint64_t expected_version) override;
  Result<void, domain::IssueStoreError> delete_(const domain::ProjectPath& root,
                                                domain::IssueRef ref) override;
  Result<domain::IssueCarnet, domain::IssueStoreError> read_carnet(const domain::ProjectPath& root,
                                                                   domain::IssueRef ref) override;
  Result<domain::IssueCarnet, domain::IssueStoreError> write_carnet(
      const domain::ProjectPath& root, domain::IssueRef ref, std::string text,
      domain::IssueActor actor, std::int64_t at_ms, std::uint64_t expected_version) override;

  void put(domain::Issue issue);
  std::optional<domain::Issue> find(std::uint64_t number) const;

  std::optional<FailAt<domain::IssueStoreError>> fail_update;
  std::optional<domain::IssueStoreError> fail_create, fail_get, fail_list;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CallLog> log_;
  std::map<std::uint64_t, domain::Issue> issues_;
  std::map<std::uint64_t, std::string> carnets_;
  std::uint32_t updates_ = 0;
};

}  // namespace kavo::application::testing
