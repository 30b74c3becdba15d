// Agent tool policies held in memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application/testing/call_log.hpp"
#include "domain/permission/tool_policy.hpp"

namespace kavo::application::testing {

class FakeToolPolicyStore final : public domain::AgentToolPolicyStore {
 public:
  explicit FakeToolPolicyStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void set_policy(std::string requester, domain::AgentToolPolicy policy) override;
  std::optional<domain::AgentToolPolicy> get_policy(std::string_view requester) const override;
  void clear_policy(std::string_view requester) override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CallLog> log_;
  std::map<std::string, domain::AgentToolPolicy, std::less<>> policies_;
};

}  // namespace kavo::application::testing
