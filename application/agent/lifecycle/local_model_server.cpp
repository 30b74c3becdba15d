#include "application/agent/lifecycle/local_model_server.hpp"

#include <utility>

namespace kavo::application {

void InflightEnsure::complete(EnsureResult result) {
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
  done_.notify_all();
}

EnsureResult InflightEnsure::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return result_.has_value(); });
  return *result_;
}

namespace {

// Completes the slot and drops the map entry however the leader leaves.
class LeaderExit {
 public:
  LeaderExit(std::mutex& mutex,
             std::unordered_map<domain::LocalModelServerId, std::shared_ptr<InflightEnsure>>& map,
             domain::LocalModelServerId id, std::shared_ptr<InflightEnsure> slot)
      : mutex_(mutex), map_(map), id_(id), slot_(std::move(slot)) {}
  LeaderExit(const LeaderExit&) = delete;
  LeaderExit& operator=(const LeaderExit&) = delete;

  void complete(const EnsureResult& result) {
    slot_->complete(result);
    completed_ = true;
  }

  ~LeaderExit() {
    if (!completed_)
      slot_->complete(std::unexpected(AppError::Internal{"model server ensure did not finish"}));
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(id_); it != map_.end() && it->second == slot_) map_.erase(it);
  }

 private:
  std::mutex& mutex_;
  std::unordered_map<domain::LocalModelServerId, std::shared_ptr<InflightEnsure>>& map_;
  domain::LocalModelServerId id_;
  std::shared_ptr<InflightEnsure> slot_;
  bool completed_ = false;
};

}  // namespace

EnsureResult EnsureLocalModelServer::execute(domain::LocalModelServerId id) {
  std::shared_ptr<InflightEnsure> slot;
  bool leader = false;
  {
    std::lock_guard lock(inflight_mutex_);
    auto [it, inserted] = inflight_.try_emplace(id);
    if (inserted) it->second = std::make_shared<InflightEnsure>();
    slot = it->second;
    leader = inserted;
  }
  if (!leader) return slot->wait();
  // The leader holds one reference, as each waiter does.
  LeaderExit exit(inflight_mutex_, inflight_, id, std::move(slot));
  EnsureResult result = inner_->execute_inner(id);
  exit.complete(result);
  return result;
}

std::size_t EnsureLocalModelServer::sharing(domain::LocalModelServerId id) {
  std::lock_guard lock(inflight_mutex_);
  auto it = inflight_.find(id);
  // The map holds one reference; each launch that took the slot holds one.
  return it == inflight_.end() ? 0 : static_cast<std::size_t>(it->second.use_count() - 1);
}

}  // namespace kavo::application
