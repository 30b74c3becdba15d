#include "infrastructure/issues/store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/ascii.hpp"
#include "domain/project.hpp"
#include "domain/validation.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/documents.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/issues/issue_doc.hpp"

namespace kavo::infrastructure::issues {

using domain::Issue;
using domain::IssueIndexEntry;
using domain::IssueStoreError;
using Rows = std::vector<IssueIndexEntry>;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

// The number a folder name stands for, only in its one plain form.
std::optional<std::uint64_t> folder_number(std::string_view name) {
  if (name.empty() || name.size() > 20 || name.front() == '0') return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : name) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool passes_fields(const IssueIndexEntry& row, const domain::IssueListFilter& f) {
  if (!f.statuses.empty() &&
      std::find(f.statuses.begin(), f.statuses.end(), row.status) == f.statuses.end())
    return false;
  if (!f.priorities.empty() &&
      std::find(f.priorities.begin(), f.priorities.end(), row.priority) == f.priorities.end())
    return false;
  if (f.assigned_agent && std::find(row.assigned_agent_ids.begin(), row.assigned_agent_ids.end(),
                                    *f.assigned_agent) == row.assigned_agent_ids.end())
    return false;
  if (f.sprint && row.sprint != f.sprint) return false;
  return true;
}

Result<bool, IssueStoreError> issue_exists(std::string_view root, std::uint64_t number) {
  std::error_code ec;
  const bool found = std::filesystem::exists(issue_dir(root, number) + "/issue.md", ec);
  if (ec) return std::unexpected(io_error(issue_dir(root, number), ec.value()));
  return found;
}

Result<LockFile, IssueStoreError> lock_mutations(std::string_view root) {
  return acquire_lock(mutation_lock_path(root), kMutationLockLabel);
}

IssueStoreError invalid(const domain::IssueError& e) {
  return IssueStoreError::Invalid{e.message()};
}

}  // namespace

std::optional<std::uint64_t> parse_issue_search_ref(std::string_view text) {
  std::string_view rest = domain::validation::trim_white_space(text);
  if (rest.starts_with('#')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : rest) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n == 0) return std::nullopt;
  return n;
}

bool filter_matches(const IssueIndexEntry& row, const domain::IssueListFilter& filter) {
  if (!passes_fields(row, filter)) return false;
  if (!filter.search) return true;
  const std::string_view text = domain::validation::trim_white_space(*filter.search);
  if (text.empty()) return true;
  if (const auto number = parse_issue_search_ref(text)) return row.issue_ref.number() == *number;
  return ascii_lower(row.title).find(ascii_lower(text)) != std::string::npos;
}

Result<void, IssueStoreError> write_index(std::string_view root, const Rows& rows) {
  return write_atomic(index_path(root), write_issue_index(IssueIndexDoc{1, rows}));
}

Result<Rows, IssueStoreError> scan_index(std::string_view root) {
  LocalFileSystem fs;
  auto entries = fs.list(issue_root(root));
  if (!entries) {
    if (!std::holds_alternative<domain::FsError::NotFound>(entries.error().value))
      return std::unexpected(io_error(entries.error()));
    return Rows{};
  }
  Rows rows;
  for (const auto& entry : *entries) {
    if (!entry.is_dir) continue;
    const auto number = folder_number(entry.name);
    if (!number) continue;
    auto issue = load_issue(root, *number);
    // A copied folder holds another ticket's document: listed once, under
    // its own folder.
    if (!issue || issue->number != *number) continue;
    rows.push_back(IssueIndexEntry::from_issue(*issue));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.issue_ref.number() < b.issue_ref.number();
  });
  return rows;
}

Result<Rows, IssueStoreError> rebuild_index(std::string_view root) {
  auto rows = KAVO_TRY(scan_index(root));
  KAVO_TRY(write_index(root, rows));
  return rows;
}

Result<Rows, IssueStoreError> read_index(std::string_view root) {
  auto bytes = read_string(index_path(root));
  // A reader writes nothing, so that a project Kavo may only read lists
  // too; the next change writes the index.
  if (!bytes && std::holds_alternative<IssueStoreError::NotFound>(bytes.error().value))
    return scan_index(root);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto doc = read_issue_index(*bytes);
  if (!doc) return std::unexpected(IssueStoreError::Store{doc.error().text()});
  return std::move(doc->issues);
}

Result<void, IssueStoreError> FsIssueStore::create(const domain::ProjectPath& project,
                                                   const Issue& issue) {
  const std::string_view root = project.text();
  auto lock = KAVO_TRY(lock_mutations(root));
  if (auto valid = issue.validate(); !valid) return std::unexpected(invalid(valid.error()));
  if (KAVO_TRY(issue_exists(root, issue.number)))
    return std::unexpected(
        IssueStoreError::Invalid{fmt::format("issue {} already exists", issue.ref())});
  KAVO_TRY(save_issue(root, issue));
  KAVO_TRY(rebuild_index(root));
  return {};
}

Result<Issue, IssueStoreError> FsIssueStore::get_by_ref(const domain::ProjectPath& root,
                                                        domain::IssueRef ref) {
  return load_issue(root.text(), ref.number());
}

Result<Rows, IssueStoreError> FsIssueStore::list(const domain::ProjectPath& project,
                                                 domain::IssueListFilter filter) {
  const std::string_view root = project.text();
  auto rows = KAVO_TRY(read_index(root));
  const std::string_view text = filter.search ? domain::validation::trim_white_space(*filter.search) : std::string_view();
  Rows out;
  if (text.empty()) {
    for (auto& row : rows)
      if (passes_fields(row, filter)) out.push_back(std::move(row));
    return out;
  }
  const std::string needle = ascii_lower(text);
  const auto number = parse_issue_search_ref(text);
  for (auto& row : rows) {
    if (!passes_fields(row, filter)) continue;
    bool include = false;
    if (number) {
      include = row.issue_ref.number() == *number;
    } else if (ascii_lower(row.title).find(needle) != std::string::npos) {
      include = true;
    } else if (auto issue = load_issue(root, row.issue_ref.number())) {
      include = ascii_lower(issue->description).find(needle) != std::string::npos ||
                ascii_lower(issue->carnet).find(needle) != std::string::npos;
    }
    if (include) out.push_back(std::move(row));
  }
  return out;
}

Result<void, IssueStoreError> FsIssueStore::update(const domain::ProjectPath& project,
                                                   const Issue& issue,
                                                   std::uint64_t expected_version) {
  const std::string_view root = project.text();
  auto lock = KAVO_TRY(lock_mutations(root));
  if (auto valid = issue.validate(); !valid) return std::unexpected(invalid(valid.error()));
  const auto stored = KAVO_TRY(load_issue(root, issue.number));
  if (stored.version != expected_version)
    return std::unexpected(IssueStoreError::VersionConflict{expected_version, stored.version});
  KAVO_TRY(save_issue(root, issue));
  KAVO_TRY(rebuild_index(root));
  return {};
}

Result<void, IssueStoreError> FsIssueStore::delete_(const domain::ProjectPath& project,
                                                    domain::IssueRef ref) {
  const std::string_view root = project.text();
  auto lock = KAVO_TRY(lock_mutations(root));
  if (!KAVO_TRY(issue_exists(root, ref.number())))
    return std::unexpected(IssueStoreError::NotFound{});
  std::error_code ec;
  std::filesystem::remove_all(issue_dir(root, ref.number()), ec);
  if (ec) return std::unexpected(io_error(issue_dir(root, ref.number()), ec.value()));
  KAVO_TRY(rebuild_index(root));
  return {};
}

Result<domain::IssueCarnet, IssueStoreError> FsIssueStore::read_carnet(
    const domain::ProjectPath& root, domain::IssueRef ref) {
  const auto text = KAVO_TRY(read_string(issue_dir(root.text(), ref.number()) + "/carnet.md"));
  return parse_carnet_doc(text);
}

Result<domain::IssueCarnet, IssueStoreError> FsIssueStore::write_carnet(
    const domain::ProjectPath& project, domain::IssueRef ref, std::string text,
    domain::IssueActor actor, std::int64_t at_ms, std::uint64_t expected_version) {
  const std::string_view root = project.text();
  auto lock = KAVO_TRY(lock_mutations(root));
  auto issue = KAVO_TRY(load_issue(root, ref.number()));
  // A copied folder: saving would overwrite the ticket its document names.
  if (issue.number != ref.number())
    return std::unexpected(IssueStoreError::Invalid{
        fmt::format("issue {} is stored in the folder of {}", issue.ref(), ref)});
  if (issue.version != expected_version)
    return std::unexpected(IssueStoreError::VersionConflict{expected_version, issue.version});
  issue.carnet = std::move(text);
  issue.updated_by = std::move(actor);
  issue.updated_at = at_ms > 0 ? static_cast<std::uint64_t>(at_ms) : 0;
  issue.version += 1;
  if (auto valid = issue.validate(); !valid) return std::unexpected(invalid(valid.error()));
  KAVO_TRY(save_issue(root, issue));
  KAVO_TRY(rebuild_index(root));
  return read_carnet(project, ref);
}

}  // namespace kavo::infrastructure::issues
