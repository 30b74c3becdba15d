#include "application/agent/catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.hpp"

namespace kavo::application {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(KAVO_TESTDATA_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stored forms, compared whole with the table of the five profiles.
TEST(ReferenceProfiles, StoredFormsMatchTheGoldenFile) {
  EXPECT_EQ(json::write(reference_profiles()) + "\n", golden("reference_profiles.json"));
}

TEST(ReferenceProfiles, NameBasedIds) {
  const std::pair<const char*, const char*> ids[] = {
      {"claude", "664cc20c-47b8-53ad-9351-dce3c09c0de4"},
      {"codex", "d2603c4e-1ee5-51a3-8b61-99a9f03eec50"},
      {"opencode-llamacpp", "5ef495f8-4e6c-58e5-b3c9-f32ec8ffac55"},
      {"gemini", "2ba0c437-dec7-513b-be25-e419008f78d4"},
      {"aider", "b9ae09dc-3111-517a-9744-794411cfaf57"},
  };
  const auto all = reference_profiles();
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(reference_profile_id(ids[i].first).to_string(), ids[i].second);
    EXPECT_EQ(all[i].id, reference_profile_id(ids[i].first));
  }
  EXPECT_NE(reference_profile_id("Claude"), reference_profile_id("claude"));
}

TEST(ReferenceProfiles, SelectableAndFresh) {
  const auto selectable = selectable_reference_profiles();
  ASSERT_EQ(selectable.size(), 3u);
  EXPECT_EQ(selectable[0].name, "Claude Code");
  EXPECT_EQ(selectable[1].name, "OpenAI Codex CLI");
  EXPECT_EQ(selectable[2].name, "OpenCode + llama.cpp");

  auto first = reference_profiles();
  first[0].name = "changed";
  EXPECT_EQ(reference_profiles()[0].name, "Claude Code");
}

}  // namespace
}  // namespace kavo::application
