// The calls several fakes were asked, in one list, for the configuration use
// cases' tests. Safe from several threads.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

// The port calls of several fakes in the order they were made, as texts
// ("profiles.save <name>", "secrets.delete <ref>", ...).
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
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace config_fakes
}  // namespace kavo::application::testing
