#include "infrastructure/issues/counter.hpp"

#include <limits>
#include <map>
#include <memory>
#include <mutex>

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

namespace {

// A lease lives as long as a ticket creation: the threads of this process
// wait for it here, without the lock file's bounded tries, which are left
// to other processes.
std::unique_lock<std::mutex> hold_in_process(const std::string& key) {
  static auto* mutex = new std::mutex;
  static auto* held = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::mutex* own = nullptr;
  {
    std::lock_guard guard(*mutex);
    auto& slot = (*held)[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    own = slot.get();
  }
  return std::unique_lock(*own);
}

class CounterLease final : public domain::IssueNumberLease {
 public:
  CounterLease(std::unique_lock<std::mutex> in_process, LockFile held, std::string path,
               std::uint64_t number)
      : in_process_(std::move(in_process)),
        held_(std::move(held)),
        path_(std::move(path)),
        number_(number) {}

  std::uint64_t number() const override { return number_; }
  Result<void, IssueStoreError> use() override {
    return write_atomic(path_, write_counter(CounterDoc{number_ + 1}));
  }

 private:
  std::unique_lock<std::mutex> in_process_;
  LockFile held_;
  std::string path_;
  std::uint64_t number_;
};

}  // namespace

Result<std::unique_ptr<domain::IssueNumberLease>, IssueStoreError>
FsIssueNumberAllocator::lease_next(const domain::ProjectPath& root) {
  if (auto made = make_folders(document::join(root.text(), {".kavoi", "tickets"})); !made)
    return std::unexpected(io_error(made.error()));
  auto in_process = hold_in_process(counter_lock_path(root));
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
  return std::make_unique<CounterLease>(std::move(in_process), std::move(lock), path, number);
}

}  // namespace kavo::infrastructure::issues
