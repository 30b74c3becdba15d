#include "application/permission.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "application/testing/fake_permission_store.hpp"
#include "application/testing/project_at.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/permission.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::AgentPermissionOverride;
using domain::Capability;
using domain::Effect;
using domain::PermissionRule;
using domain::PermissionSet;
using domain::Posture;
using domain::ProjectPermissions;

PermissionSet set_of(Posture fallback, std::vector<Capability> caps = {}) {
  PermissionSet s;
  s.fallback = fallback;
  for (auto c : caps) s.rules.push_back(PermissionRule{c, Effect::Allow, {}, {}});
  return s;
}

struct Permissions : ::testing::Test {
  std::shared_ptr<testing::FakePermissionStore> store =
      std::make_shared<testing::FakePermissionStore>();
  domain::Project project = testing::project_at("/p");
  AgentId a = AgentId::new_random(), b = AgentId::new_random();
};

TEST_F(Permissions, UpdatesReplaceAndKeepTheVersion) {
  const ProjectPermissions start{
      7, set_of(Posture::Ask), {{a, set_of(Posture::Allow)}, {b, set_of(Posture::Deny)}}};
  struct Case {
    const char* what;
    std::function<AppResult<ProjectPermissions>()> run;
    ProjectPermissions saved;
  };
  const Case cases[] = {
      {"defaults replaced",
       [&] { return UpdateProjectPermissions({store}).execute(project, set_of(Posture::Deny)); },
       {7, set_of(Posture::Deny), start.agents}},
      {"defaults cleared, overrides kept",
       [&] { return UpdateProjectPermissions({store}).execute(project, std::nullopt); },
       {7, std::nullopt, start.agents}},
      {"agent replaced goes last",
       [&] { return UpdateAgentPermissions({store}).execute(project, a, set_of(Posture::Ask)); },
       {7, start.project_defaults, {{b, set_of(Posture::Deny)}, {a, set_of(Posture::Ask)}}}},
      {"agent cleared",
       [&] { return UpdateAgentPermissions({store}).execute(project, a, std::nullopt); },
       {7, start.project_defaults, {{b, set_of(Posture::Deny)}}}},
      {"unknown agent without a set saves as is",
       [&] {
         return UpdateAgentPermissions({store}).execute(project, AgentId::new_random(),
                                                        std::nullopt);
       },
       start},
  };
  for (const auto& c : cases) {
    store->put(project, start);
    const auto r = c.run();
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(*r, c.saved) << c.what;
    EXPECT_EQ(store->stored(project), c.saved) << c.what;
  }
  EXPECT_EQ(*GetProjectPermissions({store}).execute(project), start);
}

TEST_F(Permissions, ResolveTakesTheStricterFallback) {
  EXPECT_EQ(ResolveAgentPermissions({store}).execute(project, a), std::nullopt);
  struct Case {
    Posture defaults, override_;
    Posture resolved;
  };
  const Case cases[] = {{Posture::Allow, Posture::Deny, Posture::Deny},
                        {Posture::Deny, Posture::Ask, Posture::Deny},
                        {Posture::Ask, Posture::Allow, Posture::Ask},
                        {Posture::Allow, Posture::Allow, Posture::Allow}};
  for (const auto& c : cases) {
    store->put(project, {1,
                         set_of(c.defaults, {Capability::Read}),
                         {{a, set_of(c.override_, {Capability::Write, Capability::Delete})}}});
    const auto r = ResolveAgentPermissions({store}).execute(project, a);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->fallback, c.resolved);
    ASSERT_EQ((*r)->rules.size(), 3u);
    EXPECT_EQ((*r)->rules[0].capability, Capability::Read);
    EXPECT_EQ((*r)->rules[2].capability, Capability::Delete);
    // Another agent gets the defaults alone.
    EXPECT_EQ((*ResolveAgentPermissions({store}).execute(project, b))->fallback, c.defaults);
  }
}

TEST_F(Permissions, StoreFailures) {
  store->fail_load = domain::StoreError::Serialization{"bad"};
  EXPECT_EQ(UpdateProjectPermissions({store}).execute(project, std::nullopt).error().message(),
            "store error: serialization failed: bad");
  EXPECT_EQ(store->saves(), 0);
  store->fail_save = domain::StoreError::Io{"full"};
  EXPECT_EQ(
      UpdateAgentPermissions({store}).execute(project, a, set_of(Posture::Ask)).error().message(),
      "store error: store io failed: full");
  store->fail_load = domain::StoreError::NotFound{};
  EXPECT_EQ(ResolveAgentPermissions({store}).execute(project, a).error().code(), "NOT_FOUND");
}

// Over the real file store: the document as written, and no update lost
// when many agents are edited at once.
TEST(PermissionsOnDisk, DocumentAndConcurrentUpdates) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<infrastructure::store::permission::FsPermissionStore>(
      std::make_shared<infrastructure::LocalFileSystem>());
  const auto project = testing::project_at(dir.path());
  EXPECT_EQ(*GetProjectPermissions({store}).execute(project), ProjectPermissions{});
  ASSERT_TRUE(
      UpdateAgentPermissions({store}).execute(project, AgentId::new_random(), std::nullopt));
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/permissions.json"),
            "{\n  \"version\": 1\n}\n");

  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      ASSERT_TRUE(UpdateAgentPermissions({store}).execute(project, AgentId::new_random(),
                                                          set_of(Posture::Deny)));
    });
  for (auto& t : threads) t.join();
  const auto stored = json::read<ProjectPermissions>(
      infrastructure::testing::slurp(dir / ".kavoi/permissions.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->agents.size(), 16u);
}

}  // namespace
}  // namespace kavo::application
