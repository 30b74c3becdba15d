#include "infrastructure/conversation_log/providers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::ConversationId;
using kavo::infrastructure::FsProviderSessionStore;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

const ConversationId kProviderConv =
    ConversationId::from_uuid(*Uuid::parse("6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b"));

class ProviderSessionsTest : public testing::Test {
 protected:
  std::string path() const {
    return tmp.path() + "/.kavoi/conversations/6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b/providers.json";
  }
  TempDir tmp;
  FsProviderSessionStore store{tmp.path()};
};

TEST_F(ProviderSessionsTest, SetKeepsOneCompactObject) {
  EXPECT_EQ(store.get(kProviderConv, "claude").value(), std::nullopt);
  EXPECT_FALSE(exists(tmp.path() + "/.kavoi"));

  ASSERT_TRUE(store.set(kProviderConv, "claude", "s-1"));
  ASSERT_TRUE(store.set(kProviderConv, "codex", "c-9"));
  ASSERT_TRUE(store.set(kProviderConv, "claude", "s-2"));
  EXPECT_EQ(slurp(path()), R"({"claude":"s-2","codex":"c-9"})");
  EXPECT_EQ(store.get(kProviderConv, "claude").value(), "s-2");
  EXPECT_EQ(store.get(kProviderConv, "Claude").value(), std::nullopt);
}

TEST_F(ProviderSessionsTest, ReadsOtherSpellingsOfTheObject) {
  spit(path(), "{ \"opencode\" : \"o\\u0031\",\n \"codex\": \"x\" }\n");
  EXPECT_EQ(store.get(kProviderConv, "opencode").value(), "o1");
}

TEST_F(ProviderSessionsTest, ADamagedDocumentFailsAndStaysAsItIs) {
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {"", "serialization failed: providers.json: EOF while parsing a value at line 1 column 0"},
      {R"({"claude":7})",
       "serialization failed: providers.json: invalid type: integer `7`, expected a string at "
       "line 1 column 11"},
      {R"({"claude":"a"} {})",
       "serialization failed: providers.json: trailing characters at line 1 column 16"},
      {"[\"a\"]",
       "serialization failed: providers.json: invalid type: sequence, expected a map at line 1 "
       "column 0"},
  };
  for (const auto& c : cases) {
    spit(path(), c.file);
    auto got = store.get(kProviderConv, "claude");
    ASSERT_FALSE(got) << c.file;
    EXPECT_EQ(got.error().message(), c.message);
    auto set = store.set(kProviderConv, "claude", "s");
    ASSERT_FALSE(set) << c.file;
    EXPECT_EQ(set.error().message(), c.message);
    EXPECT_EQ(slurp(path()), c.file);
  }
}

TEST_F(ProviderSessionsTest, ProvidersSetAtOnceFromManyStoresAllSurvive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      FsProviderSessionStore own(tmp.path());
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(own.set(kProviderConv, "p" + std::to_string(t), std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(store.get(kProviderConv, "p" + std::to_string(t)).value(), "9");
}

}  // namespace
