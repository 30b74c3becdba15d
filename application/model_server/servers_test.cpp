// Listing and deleting model servers over the registry and profile fakes.
#include "application/model_server/servers.hpp"

#include <gtest/gtest.h>

#include "application/testing/fake_profile_store.hpp"
#include "application/testing/model_server/fake_model_server_registry.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application {
namespace {

using domain::LocalModelServerId;
using domain::ModelServerError;

domain::LocalModelServerConfig named(std::string name) {
  domain::LocalModelServerConfig c;
  c.id = LocalModelServerId::new_random();
  c.name = std::move(name);
  return c;
}

domain::AgentProfile opencode_profile(std::optional<LocalModelServerId> server) {
  domain::AgentProfile p;
  p.id = domain::ProfileId::new_random();
  p.name = "oc";
  if (server) {
    p.opencode = domain::OpenCodeConfig{};
    p.opencode->local_model_server_id = server;
  }
  return p;
}

TEST(ListModelServers, InRegistryOrderOrTheRegistryError) {
  auto registry = std::make_shared<testing::FakeModelServerRegistry>();
  ListModelServers list({registry});
  EXPECT_EQ(list.execute(), std::vector<domain::LocalModelServerConfig>{});
  registry->servers = {named("b"), named("a")};
  EXPECT_EQ(list.execute(), registry->servers);
  registry->fail = ModelServerError::Store{"model-servers.json: bad"};
  EXPECT_EQ(list.execute(),
            std::unexpected(AppError::ModelServer{"store", "store failed: model-servers.json: bad"}));
}

TEST(DeleteModelServer, RefusedWhileAProfileNamesTheServer) {
  auto registry = std::make_shared<testing::FakeModelServerRegistry>();
  auto profiles = std::make_shared<testing::FakeProfileStore>();
  DeleteModelServer remove({registry, profiles});
  const auto server = named("local");
  registry->servers = {server};
  profiles->put({opencode_profile(std::nullopt), opencode_profile(LocalModelServerId::new_random()),
                 opencode_profile(server.id)});

  EXPECT_EQ(remove.execute(server.id),
            std::unexpected(AppError::ModelServer{
                "model_server_in_use", "model server in use: " + server.id.to_string()}));
  EXPECT_TRUE(registry->deleted.empty());

  auto stored = profiles->profiles();
  stored.back().opencode->local_model_server_id.reset();
  profiles->put(stored);
  EXPECT_TRUE(remove.execute(server.id));
  EXPECT_TRUE(registry->servers.empty());
  // An id never configured is deleted all the same.
  EXPECT_TRUE(remove.execute(LocalModelServerId::new_random()));

  profiles->fail_list = domain::StoreError::Io{"profiles.json: denied"};
  profiles->repeat_failures = true;
  EXPECT_EQ(remove.execute(server.id),
            std::unexpected(AppError::Store{"store io failed: profiles.json: denied"}));
  profiles->fail_list.reset();
  registry->fail = ModelServerError::PermissionDenied{"model-servers.json"};
  EXPECT_EQ(remove.execute(server.id),
            std::unexpected(AppError::ModelServer{"permission_denied",
                                                  "permission denied: model-servers.json"}));
}

}  // namespace
}  // namespace kavo::application
