#include "application/system_permissions.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_runtime_permission_probe.hpp"
#include "application/testing/fake_system_permission_store.hpp"
#include "application/testing/project_at.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/runtime_permission.hpp"
#include "infrastructure/store/system_permission.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::NetworkPolicy;
using domain::ProjectSystemPermissions;
using domain::SystemPermissionSet;

struct SystemPermissions : ::testing::Test {
  std::shared_ptr<testing::FakeSystemPermissionStore> store =
      std::make_shared<testing::FakeSystemPermissionStore>();
  std::shared_ptr<testing::FakeRuntimePermissionProbe> probe =
      std::make_shared<testing::FakeRuntimePermissionProbe>();
  domain::Project project = testing::project_at("/p");
  AgentId a = AgentId::new_random(), b = AgentId::new_random();
};

TEST_F(SystemPermissions, Updates) {
  const ProjectSystemPermissions start{3,
                                       SystemPermissionSet{NetworkPolicy::Allow},
                                       {{a, {NetworkPolicy::Deny}}, {b, {NetworkPolicy::Ask}}}};
  struct Case {
    const char* what;
    std::function<AppResult<ProjectSystemPermissions>()> run;
    ProjectSystemPermissions saved;
  };
  const Case cases[] = {
      {"default replaced",
       [&] {
         return UpdateProjectSystemPermissions({store}).execute(
             project, SystemPermissionSet{NetworkPolicy::Deny});
       },
       {3, SystemPermissionSet{NetworkPolicy::Deny}, start.agents}},
      {"empty set clears the default",
       [&] {
         return UpdateProjectSystemPermissions({store}).execute(project, SystemPermissionSet{});
       },
       {3, std::nullopt, start.agents}},
      {"no set clears the default",
       [&] { return UpdateProjectSystemPermissions({store}).execute(project, std::nullopt); },
       {3, std::nullopt, start.agents}},
      {"agent replaced goes last",
       [&] {
         return UpdateAgentSystemPermissions({store}).execute(
             project, a, SystemPermissionSet{NetworkPolicy::Ask});
       },
       {3, start.project_default, {{b, {NetworkPolicy::Ask}}, {a, {NetworkPolicy::Ask}}}}},
      {"empty agent set removes the override",
       [&] {
         return UpdateAgentSystemPermissions({store}).execute(project, a, SystemPermissionSet{});
       },
       {3, start.project_default, {{b, {NetworkPolicy::Ask}}}}},
  };
  for (const auto& c : cases) {
    store->put(project, start);
    const auto r = c.run();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.saved) << c.what;
    EXPECT_EQ(store->stored(project), c.saved) << c.what;
  }
  EXPECT_EQ(probe->probes, 0);
}

TEST_F(SystemPermissions, Resolve) {
  using domain::RuntimeLockState;
  using domain::SystemPermissionControlMode;
  auto r = ResolveAgentSystemPermissions({store, probe}).execute(project, a);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::write(*r, json::Style::Compact),
            R"({"wanted":null,"effective":"deny","runtimeLock":{"state":"none"},)"
            R"("control":{"mode":"editable"},"runtimeControl":{"mode":"readOnly","reason":)"
            R"("No active runtime network permission state is currently observed."}})");

  store->put(project, {1, SystemPermissionSet{NetworkPolicy::Allow}, {{a, {NetworkPolicy::Ask}}}});
  EXPECT_EQ(ResolveAgentSystemPermissions({store, probe}).execute(project, a)->effective,
            NetworkPolicy::Ask);
  EXPECT_EQ(ResolveAgentSystemPermissions({store, probe}).execute(project, b)->effective,
            NetworkPolicy::Allow);
  probe->snapshot.runtime_lock.state = RuntimeLockState::Locked;
  const auto locked = ResolveAgentSystemPermissions({store, probe}).execute(project, b);
  EXPECT_EQ(locked->wanted, NetworkPolicy::Allow);
  EXPECT_EQ(locked->effective, NetworkPolicy::Deny);

  // A load failure ends the call before the probe is asked.
  const int asked = probe->probes;
  store->fail_load = domain::StoreError::Io{"eio"};
  EXPECT_EQ(ResolveAgentSystemPermissions({store, probe}).execute(project, a).error().message(),
            "store error: store io failed: eio");
  EXPECT_EQ(probe->probes, asked);
  probe->fail = domain::RuntimeError::Failed{"gone"};
  EXPECT_EQ(ResolveAgentSystemPermissions({store, probe}).execute(project, a).error().message(),
            "process error: agent runtime: gone");
}

TEST(SystemPermissionsOnDisk, DocumentAndReadOnlyProbe) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<infrastructure::store::system_permission::FsSystemPermissionStore>(
      std::make_shared<infrastructure::LocalFileSystem>());
  const auto project = testing::project_at(dir.path());
  const AgentId a = AgentId::from_uuid(*Uuid::parse("11111111-1111-4111-8111-111111111111"));
  ASSERT_TRUE(UpdateProjectSystemPermissions({store}).execute(
      project, SystemPermissionSet{NetworkPolicy::Allow}));
  ASSERT_TRUE(UpdateAgentSystemPermissions({store}).execute(
      project, a, SystemPermissionSet{NetworkPolicy::Ask}));
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/system-permissions.json"),
            "{\n  \"version\": 1,\n  \"projectDefault\": {\n    \"network\": \"allow\"\n  },\n"
            "  \"agents\": [\n    {\n      \"agentId\": \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"permissions\": {\n        \"network\": \"ask\"\n      }\n    }\n  ]\n}\n");
  const auto resolved =
      ResolveAgentSystemPermissions(
          {store, std::make_shared<infrastructure::ReadOnlyRuntimePermissionProbe>()})
          .execute(project, a);
  EXPECT_EQ(resolved->effective, NetworkPolicy::Ask);
}

}  // namespace
}  // namespace kavo::application
