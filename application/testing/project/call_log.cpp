#include "application/testing/project/call_log.hpp"

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {
inline namespace project_fakes {

void CallLog::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace project_fakes
}  // namespace kavo::application::testing
