#include "infrastructure/issues/counter.hpp"

#include <limits>

#include "domain/work/issue.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/documents.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/store/document.hpp"

namespace kavo::infrastructure::issues {

namespace document = store::document;
using domain::IssueStoreError;

std::string counter_path(const domain::ProjectPath& root) {
  return document::join(root.text(), {".kavoi", "tickets", "counter.json"});
}

std::string counter_lock_path(const domain::ProjectPath& root) {
  return document::join(root.text(), {".kavoi", "tickets", "counter.lock"});
}

Result<std::uint64_t, IssueStoreError> FsIssueNumberAllocator::allocate_next(
    const domain::ProjectPath& root) {
  if (auto made = make_folders(document::join(root.text(), {".kavoi", "tickets"})); !made)
    return std::unexpected(io_error(made.error()));
  auto lock = KAVO_TRY(acquire_lock(counter_lock_path(root), kCounterLockLabel));

  const std::string path = counter_path(root);
  LocalFileSystem fs;
  std::uint64_t number = 1;
  auto bytes = fs.read(path);
  if (bytes) {
    auto doc = read_counter(*bytes);
    if (!doc) return std::unexpected(IssueStoreError::Store{doc.error().text()});
    number = doc->next_number;
  } else if (!std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) {
    return std::unexpected(io_error(bytes.error()));
  }
  if (number == 0)
    return std::unexpected(
        IssueStoreError::Invalid{domain::IssueError(domain::IssueError::ZeroNumber{}).message()});
  // The last number would leave nothing to store after it.
  if (number == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(IssueStoreError::Invalid{"issue number counter is exhausted"});
  KAVO_TRY(write_atomic(path, write_counter(CounterDoc{number + 1})));
  return number;
}

}  // namespace kavo::infrastructure::issues
