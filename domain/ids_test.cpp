#include "domain/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>
#include <unordered_map>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

static_assert(!std::is_convertible_v<ProjectId, AgentId>, "ids of different kinds must not mix");
static_assert(!std::is_constructible_v<AgentId, ProjectId>);

TEST(Ids, NewRandomIsVersion4WithTheStandardVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = AgentId::new_random().to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Ids, EveryAcceptedTextFormIsWrittenBackHyphenatedLowerCase) {
  const std::string canonical = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
  for (const char* text : {
           "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"",
           "\"67E55044-10B1-426F-9247-BB680E5FE0C8\"",
           "\"67e5504410b1426f9247bb680e5fe0c8\"",
           "\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"",
           "\"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\"",
       }) {
    auto id = json::read<ProjectId>(text);
    ASSERT_TRUE(id) << text << ": " << id.error().text();
    EXPECT_EQ(json::write_compact(*id), canonical) << text;
  }
}

TEST(Ids, MalformedTextFailsTheRead) {
  struct Case {
    const char* text;
    const char* message_prefix;
  };
  const Case cases[] = {
      {"\"67e55044-10b1-426f-9247\"", "UUID parsing failed: "},
      {"\"67e55044-10b1-426f-9247-bb680e5fe0cg\"", "UUID parsing failed: "},
      {"\"67e5504-410b1-426f-9247-bb680e5fe0c8\"", "UUID parsing failed: "},
      {"\"\"", "UUID parsing failed: "},
      // The URN prefix is matched in lower case only.
      {"\"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\"", "UUID parsing failed: "},
      {"42", "invalid type: integer `42`, expected a formatted UUID string"},
      {"{}", "invalid type: map, expected a formatted UUID string"},
  };
  for (const Case& c : cases) {
    auto id = json::read<AgentId>(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_TRUE(id.error().message.starts_with(c.message_prefix))
        << c.text << ": " << id.error().message;
  }
}

TEST(Ids, DebugStringNamesTheType) {
  const auto u = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(u);
  EXPECT_EQ(debug_string(DeviceId::from_uuid(*u)),
            "DeviceId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
  EXPECT_EQ(debug_string(LocalModelServerId::from_uuid(*u)),
            "LocalModelServerId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
}

TEST(RuntimeAgentKey, TextIsProjectColonAgent) {
  const auto project = ProjectId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-000000000001"));
  const auto agent = AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-000000000002"));
  const RuntimeAgentKey key{project, agent};
  const std::string text = key.to_string();
  EXPECT_EQ(text, "00000000-0000-4000-8000-000000000001:00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(text.size(), 73u);
  EXPECT_EQ(text[36], ':');
  EXPECT_EQ(fmt::format("agent={}", key), "agent=" + text);
}

TEST(RuntimeAgentKey, KeysARegistryByBothHalves) {
  const auto p1 = ProjectId::new_random();
  const auto p2 = ProjectId::new_random();
  const auto a1 = AgentId::new_random();
  const auto a2 = AgentId::new_random();
  // The same agent id under two projects names two running agents.
  std::unordered_map<RuntimeAgentKey, int> busy;
  busy[{p1, a1}] = 1;
  busy[{p2, a1}] = 2;
  busy[{p1, a2}] = 3;
  EXPECT_EQ(busy.size(), 3u);
  EXPECT_EQ(busy.at({p2, a1}), 2);
  EXPECT_NE((RuntimeAgentKey{p1, a1}), (RuntimeAgentKey{p2, a1}));
}

}  // namespace
}  // namespace kavo::domain
