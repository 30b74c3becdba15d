#include "infrastructure/conversation/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using kavo::Uuid;
using kavo::domain::AgentId;
using kavo::domain::ConversationId;
using kavo::domain::ProjectId;
using kavo::domain::SessionId;
using kavo::infrastructure::conversation::InMemoryConversationRegistry;

template <class Id>
Id id_of(const char* text) {
  return Id::from_uuid(*Uuid::parse(text));
}

const ProjectId kRegistryProject = id_of<ProjectId>("f0f0f0f0-0000-4000-8000-0000000000ff");
const ProjectId kOtherProject = id_of<ProjectId>("0f0f0f0f-1111-4111-8111-111111111111");
const AgentId kA = id_of<AgentId>("00ff00ff-1234-4abc-9def-000000000001");
const AgentId kB = id_of<AgentId>("ff000000-0000-4000-8000-100000000000");

TEST(ConversationRegistry, IdsAreTheExclusiveOrOfProjectAndAgentsInEitherOrder) {
  struct Case {
    std::optional<AgentId> a, b;
    const char* id;
    std::optional<AgentId> first, second;
  };
  const Case cases[] = {
      {kA, kB, "0f0ff00f-1234-4abc-9def-1000000000fe", kA, kB},
      {kB, kA, "0f0ff00f-1234-4abc-9def-1000000000fe", kA, kB},
      {std::nullopt, kA, "f00ff00f-1234-0abc-1def-0000000000fe", std::nullopt, kA},
      {kA, std::nullopt, "f00ff00f-1234-0abc-1def-0000000000fe", std::nullopt, kA},
  };
  InMemoryConversationRegistry registry;
  for (const Case& c : cases) {
    const auto rec = registry.resolve(kRegistryProject, c.a, c.b);
    EXPECT_EQ(rec.id.to_string(), c.id);
    EXPECT_EQ(rec.project, kRegistryProject);
    EXPECT_EQ(rec.first, c.first);
    EXPECT_EQ(rec.second, c.second);
  }
  // Another process derives the same id; another project another one.
  InMemoryConversationRegistry fresh;
  EXPECT_EQ(fresh.resolve(kRegistryProject, kB, kA).id.to_string(),
            "0f0ff00f-1234-4abc-9def-1000000000fe");
  EXPECT_NE(fresh.resolve(kOtherProject, kA, kB).id, fresh.resolve(kRegistryProject, kA, kB).id);
}

TEST(ConversationRegistry, SessionsAreBoundAndSuspended) {
  InMemoryConversationRegistry registry;
  const auto id = registry.resolve(kRegistryProject, kA, kB).id;
  const auto first = SessionId::new_random(), second = SessionId::new_random();
  registry.bind_session(id, first);
  registry.bind_session(id, second);
  EXPECT_EQ(registry.resolve(kRegistryProject, kB, kA).session, second);
  registry.suspend(id, "waiting for review");
  const auto rec = registry.get(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->session, std::nullopt);
  EXPECT_EQ(rec->suspended, "waiting for review");
  registry.bind_session(id, first);
  EXPECT_EQ(registry.get(id)->session, first);
}

TEST(ConversationRegistry, UnknownIdsAndInvalidPairsChangeNothing) {
  InMemoryConversationRegistry registry;
  const auto unknown = ConversationId::new_random();
  registry.bind_session(unknown, SessionId::new_random());
  registry.suspend(unknown, "dropped");
  EXPECT_EQ(registry.get(unknown), std::nullopt);

  for (const auto& [a, b] : {std::pair<std::optional<AgentId>, std::optional<AgentId>>{kA, kA},
                             {std::nullopt, std::nullopt}}) {
    const auto rec = registry.resolve(kRegistryProject, a, b);
    EXPECT_EQ(rec.id, ConversationId{});
    EXPECT_EQ(registry.get(rec.id), std::nullopt);
  }
}

TEST(ConversationRegistry, ConcurrentFirstResolutionsShareOneRecord) {
  InMemoryConversationRegistry registry;
  const auto session = SessionId::new_random();
  std::vector<std::thread> threads;
  std::vector<ConversationId> ids(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ids[t] = registry.resolve(kRegistryProject, t % 2 ? kA : kB, t % 2 ? kB : kA).id;
      if (t == 0) registry.bind_session(ids[t], session);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(registry.resolve(kRegistryProject, kA, kB).session, session);
}

}  // namespace
