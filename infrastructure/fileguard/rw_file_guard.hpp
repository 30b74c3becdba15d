// Read and write leases per guarded document, in arrival order: a waiting
// writer is not overtaken by readers that come after it, and the readers
// queued behind a writer go on together once it is done. The guard only
// orders callers of one key; it knows nothing of files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "domain/ports/file_guard.hpp"

namespace kavo::infrastructure {

// A read/write lock that grants in arrival order (std::shared_mutex on
// glibc lets readers overtake a waiting writer).
class FifoRwLock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();
  // Requests waiting for their grant.
  std::size_t queued();

 private:
  struct Waiter;
  void enqueue_and_wait(bool write);
  void grant_front();  // under mutex_

  std::mutex mutex_;
  std::condition_variable granted_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

class RwFileGuard final : public domain::FileGuard {
 public:
  RwFileGuard();

  // Blocks until granted; never fails.
  domain::ReadLease acquire_read(std::optional<domain::AgentId> holder,
                                 domain::GuardKey key) override;
  domain::WriteLease acquire_write(std::optional<domain::AgentId> holder,
                                   domain::GuardKey key) override;

  // The key's lock, made on first use and kept for the guard's life.
  std::shared_ptr<FifoRwLock> lock_for(const domain::GuardKey& key);
  std::size_t lock_count();

 private:
  struct KeyHash {
    std::size_t seed;
    std::size_t operator()(const domain::GuardKey& key) const;
  };

  std::mutex mutex_;
  std::unordered_map<domain::GuardKey, std::shared_ptr<FifoRwLock>, KeyHash> locks_;
};

}  // namespace kavo::infrastructure
