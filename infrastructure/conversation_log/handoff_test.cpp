#include "infrastructure/conversation_log/handoff.hpp"

#include <gtest/gtest.h>

#include <string>

#include "infrastructure/testing/temp_dir.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::ConversationId;
using kavo::domain::Handoff;
using kavo::domain::TurnId;
using kavo::infrastructure::FsHandoffStore;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::names_in;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

const ConversationId kConv =
    ConversationId::from_uuid(*Uuid::parse("6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b"));
const TurnId kTurn = TurnId::from_uuid(*Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"));
constexpr std::string_view kTurnText = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

class HandoffTest : public testing::Test {
 protected:
  TempDir tmp;
  FsHandoffStore store{tmp.path()};
  std::string path = store.handoff_path(kConv);
};

TEST_F(HandoffTest, PathAndMissingDocument) {
  EXPECT_EQ(path,
            tmp.path() + "/.kavoi/conversations/6f1c2b7a-3d4e-4f50-8a6b-7c8d9e0f1a2b/handoff.md");
  EXPECT_EQ(store.load(kConv).value(), std::nullopt);
  EXPECT_FALSE(exists(tmp.path() + "/.kavoi"));
}

TEST_F(HandoffTest, SavedDocumentsAndTheirRoundTrip) {
  const std::string up_to = "upTo: " + std::string(kTurnText) + "\n";
  struct Case {
    Handoff handoff;
    std::string text;
    Handoff loaded;
  } cases[] = {
      {{"**Objectif :** x\n\n- **Prompt:** y", "Fix the build", kTurn},
       "---\n" + up_to + "objective: Fix the build\n---\n**Objectif :** x\n\n- **Prompt:** y",
       {"**Objectif :** x\n\n- **Prompt:** y", "Fix the build", kTurn}},
      {{"", std::nullopt, kTurn}, "---\n" + up_to + "---\n", {"", std::nullopt, kTurn}},
      {{"a\n---\nb\n", std::nullopt, kTurn},
       "---\n" + up_to + "---\na\n---\nb\n",
       {"a\n---\nb\n", std::nullopt, kTurn}},
      // One line is all the front matter has room for.
      {{"s", "first\n  second\r\nthird ", kTurn},
       "---\n" + up_to + "objective: first second third\n---\ns",
       {"s", "first second third", kTurn}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store.save(kConv, c.handoff));
    EXPECT_EQ(slurp(path), c.text);
    EXPECT_EQ(store.load(kConv).value(), c.loaded);
  }
  EXPECT_EQ(names_in(tmp.path() + "/.kavoi/conversations/" + kConv.to_string()),
            (std::vector<std::string>{".handoff.md.lock", "handoff.md"}));
}

TEST_F(HandoffTest, LenientReading) {
  struct Case {
    std::string text;
    Handoff handoff;
  } cases[] = {
      {"---\nupTo: 0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3\n---", {"", std::nullopt, kTurn}},
      {"---\n  objective :  a: b  \nowner: x\nupTo:{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}\n---\nS",
       {"S", "a: b", kTurn}},
      {"---\nupTo: 00000000-0000-0000-0000-000000000000\nupTo: " + std::string(kTurnText) +
           "\nobjective: one\nobjective:\n---\n",
       {"", "", kTurn}},
  };
  for (const auto& c : cases) {
    spit(path, c.text);
    EXPECT_EQ(store.load(kConv).value(), c.handoff) << c.text;
  }
}

TEST_F(HandoffTest, DocumentsThatDoNotRead) {
  const std::string up_to = "upTo: " + std::string(kTurnText) + "\n";
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "front-matter ouvrant `---` absent"},
      {"--- \n" + up_to + "---\n", "front-matter ouvrant `---` absent"},
      {"---\r\n" + up_to + "---\n", "front-matter ouvrant `---` absent"},
      {"---\nobjective: x\n---\n", "clé `upTo` absente du front-matter"},
      {"---\n" + up_to + "\n---\n", "ligne de front-matter sans `:`"},
      {"---\n" + up_to + "---\r\nbody", "ligne de front-matter sans `:`"},
      {"---\nupTo: 42\n---\n", "`upTo` n'est pas un UUID valide"},
      {"---\n" + up_to, "front-matter fermant `---` absent"},
      {"---\n" + up_to + "objective: x", "front-matter fermant `---` absent"},
  };
  for (const auto& c : cases) {
    spit(path, c.text);
    auto loaded = store.load(kConv);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().message(), "serialization failed: handoff.md: " + c.reason) << c.text;
    EXPECT_EQ(slurp(path), c.text);
  }
  spit(path, "---\n" + up_to + "---\n\xff");
  auto loaded = store.load(kConv);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(std::holds_alternative<kavo::domain::StoreError::Io>(loaded.error().value));
}

}  // namespace
