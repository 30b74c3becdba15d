#include "domain/permission/system_permissions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

AgentId nth_agent(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return AgentId::from_uuid(Uuid(b));
}
const SystemPermissionSet kAllow{NetworkPolicy::Allow}, kDeny{NetworkPolicy::Deny},
    kAsk{NetworkPolicy::Ask}, kEmpty{};

TEST(SystemPermissionsJson, RoundTripAndOmissions) {
  EXPECT_EQ(json::write(ProjectSystemPermissions{}), "{\n  \"version\": 1\n}");

  ProjectSystemPermissions doc;
  doc.version = 7;
  doc.project_default = kEmpty;
  doc.agents = {{nth_agent(1), kAsk}, {nth_agent(2), kEmpty}};
  const std::string text =
      R"({"version":7,"projectDefault":{},"agents":[{"agentId":"00000000-0000-0000-0000-000000000001",)"
      R"("permissions":{"network":"ask"}},{"agentId":"00000000-0000-0000-0000-000000000002",)"
      R"("permissions":{}}]})";
  EXPECT_EQ(json::write_compact(doc), text);
  EXPECT_EQ(json::read<ProjectSystemPermissions>(text).value(), doc);

  auto lenient = json::read<ProjectSystemPermissions>(
      R"({"x":1,"version":3,"projectDefault":null,"agents":[
          {"agentId":"{00000000-0000-0000-0000-000000000001}","permissions":{"network":null}}]})");
  ASSERT_TRUE(lenient.has_value()) << lenient.error().message;
  EXPECT_EQ(lenient->project_default, std::nullopt);
  EXPECT_EQ(lenient->agents[0], (AgentSystemPermissionOverride{nth_agent(1), kEmpty}));

  const char* refused[] = {
      R"({})",
      R"({"version":4294967296})",
      R"({"version":1,"projectDefault":{"network":"Allow"}})",
      R"({"version":1,"agents":[{"agentId":"x","permissions":{}}]})",
      R"({"version":1,"agents":[{"permissions":{}}]})",
      R"({"version":1,"agents":[{"agentId":"00000000-0000-0000-0000-000000000001"}]})",
      R"({"version":1,"version":1})",
  };
  for (const char* t : refused)
    EXPECT_FALSE(json::read<ProjectSystemPermissions>(t).has_value()) << t;
}

TEST(SystemPermissions, SettersKeepOneNonEmptyOverride) {
  ProjectSystemPermissions doc;
  doc.set_agent_permissions(nth_agent(1), std::nullopt);
  EXPECT_EQ(doc, ProjectSystemPermissions{});

  doc.set_agent_permissions(nth_agent(1), kAllow);
  doc.set_agent_permissions(nth_agent(2), kAllow);
  doc.set_agent_permissions(nth_agent(1), kDeny);
  ASSERT_EQ(doc.agents.size(), 2u);
  EXPECT_EQ(doc.agents[0].agent_id, nth_agent(2));
  EXPECT_EQ(doc.agents[1], (AgentSystemPermissionOverride{nth_agent(1), kDeny}));

  doc.set_agent_permissions(nth_agent(2), kEmpty);
  doc.set_agent_permissions(nth_agent(1), std::nullopt);
  EXPECT_EQ(json::write_compact(doc), R"({"version":1})");

  doc.set_project_default(kAsk);
  EXPECT_EQ(doc.project_default, kAsk);
  doc.set_project_default(kEmpty);
  EXPECT_EQ(doc.project_default, std::nullopt);
  doc.set_project_default(kAsk);
  doc.set_project_default(std::nullopt);
  EXPECT_EQ(doc.project_default, std::nullopt);
}

TEST(SystemPermissions, WantedNetworkUsesTheFirstOverrideOnly) {
  ProjectSystemPermissions doc;
  EXPECT_EQ(doc.wanted_network_for(nth_agent(1)), std::nullopt);
  doc.project_default = kAsk;
  doc.agents = {{nth_agent(1), kEmpty},
                {nth_agent(1), kAllow},
                {nth_agent(2), kDeny},
                {nth_agent(2), kAllow}};
  EXPECT_EQ(doc.wanted_network_for(nth_agent(1)), NetworkPolicy::Ask);
  EXPECT_EQ(doc.wanted_network_for(nth_agent(2)), NetworkPolicy::Deny);
  EXPECT_EQ(doc.wanted_network_for(nth_agent(3)), NetworkPolicy::Ask);
  doc.set_agent_permissions(nth_agent(1), std::nullopt);
  EXPECT_EQ(doc.agents.size(), 2u);
}

TEST(SystemPermissions, ResolvedView) {
  const std::string unobserved_tail =
      R"("runtimeLock":{"state":"none"},"control":{"mode":"editable"},)"
      R"("runtimeControl":{"mode":"readOnly","reason":"No active runtime network permission )"
      R"(state is currently observed."}})";
  ProjectSystemPermissions doc;
  EXPECT_EQ(json::write_compact(resolve_agent_system_permissions(
                doc, nth_agent(1), RuntimePermissionSnapshot::unobserved())),
            R"({"wanted":null,"effective":"deny",)" + unobserved_tail);

  doc.project_default = kAsk;
  doc.agents = {{nth_agent(1), kAllow}, {nth_agent(2), kDeny}};
  auto view = [&](std::uint8_t a, RuntimePermissionSnapshot s) {
    auto r = resolve_agent_system_permissions(doc, nth_agent(a), std::move(s));
    return std::pair{r.wanted, r.effective};
  };
  using P = std::pair<std::optional<NetworkPolicy>, NetworkPolicy>;
  const auto unobserved = RuntimePermissionSnapshot::unobserved();
  EXPECT_EQ(view(1, unobserved), (P{NetworkPolicy::Allow, NetworkPolicy::Allow}));
  EXPECT_EQ(view(3, unobserved), (P{NetworkPolicy::Ask, NetworkPolicy::Ask}));

  RuntimePermissionSnapshot locked{
      RuntimeLock{RuntimeLockState::Locked, "policy", "managed"},
      SystemPermissionControl{SystemPermissionControlMode::ReadOnly, std::nullopt},
      NetworkPolicy::Allow};
  EXPECT_EQ(view(2, locked), (P{NetworkPolicy::Deny, NetworkPolicy::Allow}));
  const auto r = resolve_agent_system_permissions(doc, nth_agent(2), locked);
  EXPECT_EQ(r.runtime_lock, locked.runtime_lock);
  EXPECT_EQ(r.runtime_control, locked.runtime_control);
  EXPECT_EQ(json::write_compact(r.runtime_lock),
            R"({"state":"locked","source":"policy","reason":"managed"})");
}

}  // namespace
}  // namespace kavo::domain
