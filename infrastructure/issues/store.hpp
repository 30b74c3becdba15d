// Tickets as documents in `.kavoi/tickets/<N>/` with a derived index,
// `.kavoi/tickets/index.json`, rebuilt from the folders after every
// mutation; a listing that finds it missing scans the folders and writes
// nothing. Mutations hold the
// lock file `mutation.lock` from their first read to the index write, so
// their version checks hold across threads and processes; reads take no
// lock and see whole files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/issue_store.hpp"
#include "domain/work/issue.hpp"

namespace kavo::infrastructure::issues {

// The ticket number a search text names: "#12", "12" and " #12 " name 12;
// "#0", "12a", "#-3" and "##12" none.
std::optional<std::uint64_t> parse_issue_search_ref(std::string_view text);
bool filter_matches(const domain::IssueIndexEntry& row, const domain::IssueListFilter& filter);

// The rows of the folders named by a number in plain decimal ("7", never
// "007") whose ticket loads and carries that number; writes nothing.
Result<std::vector<domain::IssueIndexEntry>, domain::IssueStoreError> scan_index(
    std::string_view root);
// The scan, written as the index.
Result<std::vector<domain::IssueIndexEntry>, domain::IssueStoreError> rebuild_index(
    std::string_view root);
Result<void, domain::IssueStoreError> write_index(std::string_view root,
                                                  const std::vector<domain::IssueIndexEntry>& rows);
// A missing index reads as the scan, unwritten; a damaged one is the
// store-failure case.
Result<std::vector<domain::IssueIndexEntry>, domain::IssueStoreError> read_index(
    std::string_view root);

class FsIssueStore final : public domain::IssueStore {
 public:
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
};

}  // namespace kavo::infrastructure::issues
