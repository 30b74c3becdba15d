#include "backend/dto/permission_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

using domain::McpToolPolicy;
using domain::NetworkPolicy;
using domain::PermissionSet;
using domain::Posture;
using domain::SystemPermissionSet;

template <class T>
bool reads(std::string_view text) {
  return json::read<T>(text).has_value();
}

TEST(PermissionRequests, ObjectAndArrayForms) {
  using P = UpdateProjectPermissionsRequestDto;
  using A = UpdateAgentPermissionsRequestDto;
  const PermissionSet set{{}, Posture::Deny};
  EXPECT_EQ(json::read<P>(R"({"projectId":"p","x":1})").value(), (P{"p", std::nullopt}));
  EXPECT_EQ(json::read<P>(R"({"projectId":"p","permissions":null})").value(),
            (P{"p", std::nullopt}));
  EXPECT_EQ(json::read<P>(R"(["p",{"rules":[],"fallback":"deny"}])").value(), (P{"p", set}));
  EXPECT_EQ(json::read<A>(R"(["p","not-a-uuid",null])").value(),
            (A{"p", "not-a-uuid", std::nullopt}));
  EXPECT_EQ(json::read<A>(
                R"({"agentId":"a","projectId":"p","permissions":{"rules":[],"fallback":"deny"}})")
                .value(),
            (A{"p", "a", set}));

  const std::pair<const char*, bool> project_cases[] = {
      {R"({})", false},    {R"({"projectId":1})", false},
      {R"(["p"])", false}, {R"(["p",null,1])", false},
      {R"("p")", false},   {R"(["p",null])", true},
  };
  for (const auto& [text, ok] : project_cases) EXPECT_EQ(reads<P>(text), ok) << text;
  const std::pair<const char*, bool> agent_cases[] = {
      {R"({"projectId":"p"})", false},
      {R"({"projectId":"p","agentId":2})", false},
      {R"(["p","a"])", false},
      {R"(["p","a",null,null])", false},
      {R"({"projectId":"p","agentId":"a","permissions":{"rules":[]}})", false},
  };
  for (const auto& [text, ok] : agent_cases) EXPECT_EQ(reads<A>(text), ok) << text;
}

TEST(PermissionRequests, McpAndSystemForms) {
  using PM = UpdateProjectMcpToolPermissionsRequestDto;
  using AM = UpdateAgentMcpToolPermissionsRequestDto;
  using PS = UpdateProjectSystemPermissionsRequestDto;
  using AS = UpdateAgentSystemPermissionsRequestDto;
  EXPECT_EQ(json::read<PM>(R"({"projectId":"p","policy":{"allowedTools":["kavo_x"]}})").value(),
            (PM{"p", McpToolPolicy{{"kavo_x"}}}));
  EXPECT_EQ(json::read<AM>(R"(["p","a",null])").value(), (AM{"p", "a", std::nullopt}));
  EXPECT_FALSE(reads<AM>(R"(["p","a"])"));
  EXPECT_FALSE(reads<PM>(R"({"projectId":"p","policy":{}})"));
  EXPECT_EQ(json::read<PS>(R"(["p",{"network":"ask"}])").value(),
            (PS{"p", SystemPermissionSet{NetworkPolicy::Ask}}));
  EXPECT_EQ(json::read<AS>(R"({"projectId":"p","agentId":"a"})").value(),
            (AS{"p", "a", std::nullopt}));
  EXPECT_FALSE(reads<PS>(R"(["p",{"network":"maybe"}])"));
  EXPECT_FALSE(reads<AS>(R"(["p","a",{},1])"));
}

}  // namespace
}  // namespace kavo::backend::dto
