#include "infrastructure/fileguard/rw_file_guard.hpp"

#include <functional>
#include <random>
#include <string>
#include <utility>

#include "base/invariant.hpp"

namespace kavo::infrastructure {

struct FifoRwLock::Waiter {
  bool write;
  bool granted = false;
  Waiter* next = nullptr;
};

void FifoRwLock::grant_front() {
  while (head_ != nullptr && !writer_) {
    if (head_->write && readers_ > 0) break;
    Waiter* w = head_;
    head_ = w->next;
    if (head_ == nullptr) tail_ = nullptr;
    w->granted = true;
    if (w->write) {
      writer_ = true;
    } else {
      ++readers_;
    }
  }
}

void FifoRwLock::enqueue_and_wait(bool write) {
  std::unique_lock lock(mutex_);
  Waiter self{write};
  if (tail_ != nullptr) {
    tail_->next = &self;
  } else {
    head_ = &self;
  }
  tail_ = &self;
  grant_front();
  granted_.wait(lock, [&] { return self.granted; });
}

void FifoRwLock::lock_shared() { enqueue_and_wait(false); }

void FifoRwLock::lock() { enqueue_and_wait(true); }

std::size_t FifoRwLock::queued() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (Waiter* w = head_; w != nullptr; w = w->next) ++n;
  return n;
}

void FifoRwLock::unlock_shared() {
  {
    std::lock_guard lock(mutex_);
    KAVO_INVARIANT(readers_ > 0, "a read share is released that was never granted");
    --readers_;
    grant_front();
  }
  granted_.notify_all();
}

void FifoRwLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    KAVO_INVARIANT(writer_, "a write hold is released that was never granted");
    writer_ = false;
    grant_front();
  }
  granted_.notify_all();
}

namespace {

class Hold final : public domain::LeaseToken {
 public:
  Hold(std::shared_ptr<FifoRwLock> lock, bool write) : lock_(std::move(lock)), write_(write) {}
  ~Hold() override {
    if (write_) {
      lock_->unlock();
    } else {
      lock_->unlock_shared();
    }
  }

 private:
  std::shared_ptr<FifoRwLock> lock_;
  bool write_;
};

std::size_t random_seed() {
  std::random_device device;
  return (static_cast<std::size_t>(device()) << 32) ^ device();
}

}  // namespace

std::size_t RwFileGuard::KeyHash::operator()(const domain::GuardKey& key) const {
  std::size_t h = seed ^ (key.value.index() * 0x9e3779b97f4a7c15ULL);
  if (const auto* id = std::get_if<domain::GuardKey::Id>(&key.value)) {
    h ^= std::hash<Uuid>{}(id->id) + 0x7f4a7c15 + (h << 6) + (h >> 2);
  } else if (const auto* text = std::get_if<domain::GuardKey::Text>(&key.value)) {
    h ^= std::hash<std::string>{}(text->text) + 0x7f4a7c15 + (h << 6) + (h >> 2);
  }
  return h;
}

RwFileGuard::RwFileGuard() : locks_(16, KeyHash{random_seed()}) {}

std::shared_ptr<FifoRwLock> RwFileGuard::lock_for(const domain::GuardKey& key) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = locks_.try_emplace(key, nullptr);
  if (inserted) it->second = std::make_shared<FifoRwLock>();
  return it->second;
}

std::size_t RwFileGuard::lock_count() {
  std::lock_guard lock(mutex_);
  return locks_.size();
}

domain::ReadLease RwFileGuard::acquire_read(std::optional<domain::AgentId>, domain::GuardKey key) {
  auto lock = lock_for(key);
  lock->lock_shared();
  return domain::ReadLease(std::make_unique<Hold>(std::move(lock), false));
}

domain::WriteLease RwFileGuard::acquire_write(std::optional<domain::AgentId>,
                                              domain::GuardKey key) {
  auto lock = lock_for(key);
  lock->lock();
  return domain::WriteLease(std::make_unique<Hold>(std::move(lock), true));
}

}  // namespace kavo::infrastructure
