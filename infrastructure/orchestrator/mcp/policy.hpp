// The in-memory tool policies of requesters (the ticket assistant of one
// ticket, say): set by whoever opens such a requester, read afresh by the
// MCP server on every listing and call. Nothing is stored.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/permission/tool_policy.hpp"

namespace kavo::infrastructure {

class ToolPolicyRegistry final : public domain::AgentToolPolicyStore {
 public:
  void set_policy(std::string requester, domain::AgentToolPolicy policy) override;
  std::optional<domain::AgentToolPolicy> get_policy(std::string_view requester) const override {
    return get(requester);
  }
  void clear_policy(std::string_view requester) override { clear(requester); }

  // The requester text is matched exactly, every byte counting.
  std::optional<domain::AgentToolPolicy> get(std::string_view requester) const;
  void clear(std::string_view requester);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, domain::AgentToolPolicy> policies_;
};

}  // namespace kavo::infrastructure
