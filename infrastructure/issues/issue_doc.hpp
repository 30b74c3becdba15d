// A ticket's two documents in `.kavoi/tickets/<N>/`: `issue.md` with every
// field of the ticket and its description as body, `carnet.md` with its
// notebook under a header repeating the ticket's version and last change.
// Reading refuses a damaged document with the invalid case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "domain/ports/issue_store_error.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/issue.hpp"

namespace kavo::infrastructure::issues {

inline constexpr std::string_view kMutationLockLabel = "issue mutation";

std::string issue_root(std::string_view root);
std::string index_path(std::string_view root);
std::string issue_dir(std::string_view root, std::uint64_t number);
std::string mutation_lock_path(std::string_view root);

std::string render_issue_doc(const domain::Issue& issue);
std::string render_carnet_doc(const domain::Issue& issue);

// The ticket with an empty notebook text.
Result<domain::Issue, domain::IssueStoreError> parse_issue_doc(std::string_view text);
Result<domain::IssueCarnet, domain::IssueStoreError> parse_carnet_doc(std::string_view text);

// The whole file: a missing one is `NotFound`, bytes that are not UTF-8 the
// store-failure case with the decoder's text.
Result<std::string, domain::IssueStoreError> read_string(std::string_view path);

// The ticket of folder <N> with its notebook; a missing `carnet.md` reads
// as an empty notebook, a damaged one refuses the ticket.
Result<domain::Issue, domain::IssueStoreError> load_issue(std::string_view root,
                                                          std::uint64_t number);
// `issue.md`, then `carnet.md`, each replaced whole.
Result<void, domain::IssueStoreError> save_issue(std::string_view root, const domain::Issue& issue);

}  // namespace kavo::infrastructure::issues
