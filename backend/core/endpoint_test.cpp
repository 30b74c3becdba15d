#include "backend/core/endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "backend/core/providers.hpp"
#include "domain/testing/fake_clock.hpp"

namespace kavo::backend::core {
namespace {

TEST(Endpoint, ExecutableAndRuntime) {
  CoreEnvironment env;
  env.appimage = "/apps/Kavo.AppImage";
  EXPECT_EQ(kavo_exe_path(env), std::optional<std::string>("/apps/Kavo.AppImage"));
  env.appimage = "";
  EXPECT_EQ(kavo_exe_path(env), std::optional<std::string>(""));
  env.appimage.reset();
  const auto own = kavo_exe_path(env);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->ends_with("kavo_backend_tests") || own->ends_with("tests")) << *own;

  const auto project =
      domain::ProjectId::from_uuid(*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));
  const auto agent =
      domain::AgentId::from_uuid(*Uuid::parse("6f1c6b1e-9d2a-4c55-8f4e-2a7c1d3b9e10"));
  EXPECT_EQ(mcp_runtime("/x", "/s.sock", project, agent),
            (domain::McpRuntime{"/x", "/s.sock", "0f8fad5bd9cb469fa16570867728950e",
                                "6f1c6b1e-9d2a-4c55-8f4e-2a7c1d3b9e10"}));
}

TEST(Endpoint, ReadySinkReleasesOnlyAgentRequesters) {
  std::vector<domain::AgentId> released;
  auto sink = ready_sink([&](domain::AgentId a) { released.push_back(a); });
  sink("6f1c6b1e-9d2a-4c55-8f4e-2a7c1d3b9e10");
  sink("");
  sink("mcp");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].to_string(), "6f1c6b1e-9d2a-4c55-8f4e-2a7c1d3b9e10");
}

TEST(Providers, EachCallBuildsANewStoreAndTouchesNothing) {
  AppConversationLogProvider logs;
  AppLiveStateLeanProvider lean(std::make_shared<domain::testing::FakeClock>(1));
  const auto a = logs.conversation_log_for("/nonexistent/p");
  const auto b = logs.conversation_log_for("/nonexistent/p");
  EXPECT_NE(a, b);
  EXPECT_NE(lean.live_state_lean_for("/nonexistent/p"), nullptr);
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/p"));
}

}  // namespace
}  // namespace kavo::backend::core
