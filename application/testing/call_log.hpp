// The calls several fakes were asked, in one list, so a test can check their
// order across ports. Safe from several threads.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kavo::application::testing {

// The port calls of several fakes in the order they were made, as texts
// ("profiles.save <name>", "issues.get #3", ...).
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls made since the last take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace kavo::application::testing
