// The in-memory tool policies of requesters (the ticket assistant of one
// ticket, say): set by whoever opens such a requester, read afresh by the
// MCP server on every listing and call. Nothing is stored.
//
// Also the checks of a tool call against a requester's policies, shared by
// the MCP server and the tool invoker of HTTP chat sessions, each of which
// reports a refusal in its own error type.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "domain/permission/tool_policy.hpp"
#include "json/value.hpp"

namespace kavo::domain {
class McpToolPermissionStore;
struct Project;
}  // namespace kavo::domain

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

struct ToolPolicyRefusal {
  enum class Kind {
    // The call's arguments do not let the policy decide.
    InvalidArguments,
    Rejected,
    // The policy could not be worked out.
    Failed,
  };
  Kind kind;
  std::string text;
};

// An ephemeral policy: the tool must be permitted, and a ticket mutation
// tool must name (under "ref") a ticket the policy allows.
Result<void, ToolPolicyRefusal> enforce_ephemeral_policy(const domain::AgentToolPolicy& policy,
                                                         std::string_view requester,
                                                         std::string_view tool,
                                                         const json::Value& arguments);

// The project's durable policy for the requester: an agent id gets the
// project's effective policy; an empty requester or "mcp" the read-only
// fallback; any other text none when it has an ephemeral policy, else the
// fallback.
Result<std::optional<domain::McpToolPolicy>, ToolPolicyRefusal> durable_tool_policy(
    const domain::Project& project, std::string_view requester, bool has_ephemeral,
    domain::McpToolPermissionStore& permissions);

// An empty requester is shown as "mcp".
Result<void, ToolPolicyRefusal> enforce_durable_policy(const domain::McpToolPolicy& policy,
                                                       std::string_view requester,
                                                       std::string_view tool);

// The one decision both doors (the socket and the request files) make on a
// tool call of a requester: its ephemeral policy when it has one, then the
// project's durable policy. A missing registry or store checks nothing.
Result<void, ToolPolicyRefusal> check_tool_call(const domain::Project& project,
                                                std::string_view requester, std::string_view tool,
                                                const json::Value& arguments,
                                                const ToolPolicyRegistry* policies,
                                                domain::McpToolPermissionStore* permissions);

}  // namespace kavo::infrastructure
