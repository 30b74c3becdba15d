#include "backend/core/config.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "application/mcp_tool_permissions.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend::core {
namespace {

using std::chrono::milliseconds;

TEST(CoreConfig, RendezvousCeiling) {
  struct Case {
    std::optional<std::string> value;
    milliseconds want;
  };
  const Case cases[] = {
      {std::nullopt, milliseconds(14'400'000)},
      {" \t90000 \n", milliseconds(90'000)},
      {"+250", milliseconds(250)},
      {"0", milliseconds(14'400'000)},
      {"-5", milliseconds(14'400'000)},
      {"abc", milliseconds(14'400'000)},
      {"", milliseconds(14'400'000)},
      {"+", milliseconds(14'400'000)},
      {"++5", milliseconds(14'400'000)},
      {"12ms", milliseconds(14'400'000)},
      {"4294967296", milliseconds(14'400'000)},
      {"4294967295", milliseconds(4'294'967'295)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rendezvous_ceiling(c.value), c.want) << c.value.value_or("<unset>");
}

TEST(CoreConfig, HomeFolder) {
  struct Case {
    std::optional<std::string> home, userprofile;
    std::string want;
  };
  const Case cases[] = {
      {"/h", "/u", "/h"},
      {std::nullopt, "/u", "/u"},
      {std::nullopt, std::nullopt, ""},
      {"", "/u", ""},
  };
  for (const auto& c : cases) {
    CoreEnvironment env;
    env.home = c.home;
    env.userprofile = c.userprofile;
    EXPECT_EQ(home_folder_text(env), c.want);
  }
}

TEST(CoreConfig, ModelHubUrl) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://huggingface.co"},
      {"", "https://huggingface.co"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
  };
  for (const auto& [value, want] : cases) {
    CoreEnvironment env;
    env.model_hub_url = value;
    EXPECT_EQ(model_hub_url(env), want) << value.value_or("<unset>");
  }
}

TEST(CoreConfig, CatalogueClassesAreValidAndKept) {
  auto to_strings = [](std::span<const std::string_view> names) {
    return std::vector<std::string>(names.begin(), names.end());
  };
  const auto catalogue = application::McpToolPermissionCatalogue::create(
      to_strings(read_only_mcp_tools()), to_strings(write_mcp_tools()));
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  EXPECT_EQ(read_only_mcp_tools().size() + write_mcp_tools().size(), 30u);
  auto has = [](std::span<const std::string_view> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  EXPECT_TRUE(has(write_mcp_tools(), "kavo_stop_agent"));
  EXPECT_TRUE(has(read_only_mcp_tools(), "kavo_ticket_list"));
}

TEST(CoreConfig, LivenessProbeSumsTranscriptSizes) {
  infrastructure::testing::TempDir home;
  const auto agent =
      domain::AgentId::from_uuid(*Uuid::parse("6f1c6b1e-9d2a-4c55-8f4e-2a7c1d3b9e10"));
  const std::string dir =
      infrastructure::claude_project_dir(home.path(), fmt::format("/p/x/.kavoi/run/{}", agent));
  infrastructure::testing::spit(dir + "/a.jsonl", std::string(100, 'a'));
  infrastructure::testing::spit(dir + "/b.jsonl", std::string(250, 'b'));
  infrastructure::testing::spit(dir + "/c.jsonl.bak", std::string(7, 'c'));
  infrastructure::testing::spit(dir + "/d.jsonl/inner", "x");
  AskLivenessProbe probe(home.path(), std::make_shared<infrastructure::LocalFileSystem>());
  EXPECT_EQ(probe("/p/x//", agent), std::optional<std::uint64_t>(350));
  // A link or a FIFO counts nothing and is not waited on; a sparse file
  // of 200 GiB counts its size, unread.
  ASSERT_EQ(::symlink((dir + "/a.jsonl").c_str(), (dir + "/link.jsonl").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.jsonl").c_str(), 0600), 0);
  constexpr std::uint64_t kSparse = std::uint64_t{200} << 30;
  infrastructure::testing::spit(dir + "/sparse.jsonl", "");
  ASSERT_EQ(::truncate((dir + "/sparse.jsonl").c_str(), static_cast<off_t>(kSparse)), 0);
  EXPECT_EQ(probe("/p/x", agent), std::optional<std::uint64_t>(350 + kSparse));
  EXPECT_EQ(probe("p/x", agent), std::nullopt);
  EXPECT_EQ(probe("/elsewhere", agent), std::nullopt);
}

}  // namespace
}  // namespace kavo::backend::core
