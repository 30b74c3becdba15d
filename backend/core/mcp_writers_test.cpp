#include "backend/core/mcp_writers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend::core {
namespace {

const domain::McpRuntime kRuntime{"/opt/kavo", "/run/kavo-mcp/ab.sock", "ab", "agent-1"};

domain::AgentProfile claude_profile(domain::McpTransport transport = domain::McpTransport::Stdio) {
  domain::AgentProfile p;
  p.mcp = domain::McpCapability{*domain::McpConfigStrategy::config_file(".mcp.json"), transport};
  return p;
}

const std::string kEntry = R"({
      "args": [
        "mcp-server",
        "--endpoint",
        "/run/kavo-mcp/ab.sock",
        "--project",
        "ab",
        "--requester",
        "agent-1"
      ],
      "command": "/opt/kavo",
      "transport": "stdio"
    })";

std::string declaration(std::string_view others = "") {
  return std::string("{\n  \"mcpServers\": {\n") + std::string(others) + "    \"kavo\": " + kEntry +
         "\n  }\n}\n";
}

TEST(McpJsonMerge, TextInTextOrUnchangedOut) {
  struct Case {
    std::string name;
    std::string input;
    std::string output;  // "" for unchanged
  };
  const std::string compact_same =
      R"({"mcpServers":{"kavo":{"transport":"stdio","command":"/opt/kavo","args":["mcp-server",)"
      R"("--endpoint","/run/kavo-mcp/ab.sock","--project","ab","--requester","agent-1"]}}})";
  const Case cases[] = {
      {"invalid JSON", "{", declaration()},
      {"not an object", "[1]", declaration()},
      {"empty object", "{}", declaration()},
      {"up to date in another layout", compact_same, ""},
      {"servers as an array", R"({"mcpServers":[1]})", declaration()},
      {"other server kept", R"({"mcpServers":{"a":{"command":"x"}}})",
       declaration("    \"a\": {\n      \"command\": \"x\"\n    },\n")},
      {"transport differs",
       R"({"mcpServers":{"kavo":{"transport":"socket","command":"/opt/kavo","args":[]}}})",
       declaration()},
  };
  const json::Value entry = mcp_server_entry(claude_profile(), kRuntime);
  for (const auto& c : cases) {
    const auto merged = merge_mcp_json(c.input, entry);
    EXPECT_EQ(merged ? json_file_text(*merged) : "", c.output) << c.name;
  }
}

TEST(McpJsonMerge, SocketTransportNamedInEntry) {
  const auto entry = mcp_server_entry(claude_profile(domain::McpTransport::Socket), kRuntime);
  EXPECT_EQ(*entry.find("transport"), json::Value("socket"));
}

const std::string kToml =
    "[mcp_servers.kavo]\n"
    "command = \"/opt/kavo\"\n"
    "args = [\"mcp-server\", \"--endpoint\", \"/run/kavo-mcp/ab.sock\", \"--project\", \"ab\", "
    "\"--requester\", \"agent-1\"]\n"
    "default_tools_approval_mode = \"approve\"\n"
    "tool_timeout_sec = 86400\n";

std::string trust(std::string_view path) {
  return "[projects.\"" + std::string(path) + "\"]\ntrust_level = \"trusted\"\n";
}

TEST(CodexConfig, EntryIsTheFiveLines) {
  EXPECT_EQ(mcp_server_entry_toml(claude_profile(), kRuntime), kToml);
}

// The text over three runs of the migration: the first extends the file,
// the second drops the blank line after the entry, the third is stable.
TEST(CodexConfig, TextOverThreeRuns) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;
    std::string first;
    std::string second;
  };
  const std::string tail = "\n" + trust("/r/run") + "\n" + trust("/p/");
  const Case cases[] = {
      {"no file", std::nullopt, kToml + tail, kToml + trust("/r/run") + "\n" + trust("/p/")},
      {"user text, CR LF", "model = \"o3\"\r\n[x]\r\na = 1\r\n",
       "model = \"o3\"\n[x]\na = 1\n\n" + kToml + tail,
       "model = \"o3\"\n[x]\na = 1\n\n" + kToml + trust("/r/run") + "\n" + trust("/p/")},
      {"old table in the middle with a sub-table",
       "a = 1\n[mcp_servers.kavo]\ncommand = \"old\"\n\n[mcp_servers.kavo.env]\nK = \"v\"\n"
       "[mcp_servers.kavo]\nx = 2\n[z]\n",
       "a = 1\n" + kToml + "[mcp_servers.kavo.env]\nK = \"v\"\n[z]\n" + tail,
       "a = 1\n" + kToml + "[mcp_servers.kavo.env]\nK = \"v\"\n[z]\n" + tail},
  };
  for (const auto& c : cases) {
    const auto one = codex_config_toml_for_migration(
        c.existing ? std::optional<std::string_view>(*c.existing) : std::nullopt, kToml, "/r/run",
        "/p/");
    EXPECT_EQ(one, c.first) << c.name;
    const auto two = codex_config_toml_for_migration(one, kToml, "/r/run", "/p/");
    EXPECT_EQ(two, c.second) << c.name;
    const auto three = codex_config_toml_for_migration(two, kToml, "/r/run", "/p/");
    EXPECT_EQ(three, two) << c.name;
  }
}

TEST(CodexConfig, TrustHeaders) {
  struct Case {
    std::string name;
    std::string text;
    std::string path;
    std::string out;
  };
  const Case cases[] = {
      {"present anywhere", "  [projects.\"/a\"]  \nx = 1", "/a", "  [projects.\"/a\"]  \nx = 1"},
      {"empty path", "x = 1", "", "x = 1"},
      {"appended after blank line", "x = 1\n\n\n", "/a", "x = 1\n\n" + trust("/a")},
      {"quote, backslash and DEL escaped", "", "/a\"b\\c\x7f", trust("/a\\\"b\\\\c\\u007f")},
      {"escaped form compared", trust("/a\\\"b"), "/a\"b", trust("/a\\\"b")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ensure_codex_project_trust(c.text, c.path), c.out) << c.name;
}

TEST(WriteAtomically, CreatesFoldersAndReplacesLinksNotTargets) {
  infrastructure::testing::TempDir dir;
  const std::string path = dir.path() + "/a/b/settings.json";
  ASSERT_FALSE(write_atomically(path, "one"));
  EXPECT_EQ(infrastructure::testing::slurp(path), "one");

  // A link at the path is replaced; the file it pointed to is untouched.
  const std::string outside = dir.path() + "/outside.txt";
  ASSERT_FALSE(write_atomically(outside, "keep"));
  const std::string link = dir.path() + "/a/link.json";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_FALSE(write_atomically(link, "new"));
  EXPECT_EQ(infrastructure::testing::slurp(outside), "keep");
  EXPECT_EQ(infrastructure::testing::slurp(link), "new");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Nothing but the two files is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() + "/a"))
    ++entries;
  EXPECT_EQ(entries, 2);  // b/ and link.json: no temporary left
}

// In a project's own folder a planted link is refused, on the way or at
// the path, and nothing is written where it points.
TEST(WriteAtomically, FollowsNoLinkInAProjectsOwnFolder) {
  infrastructure::testing::TempDir dir;
  const std::string outside = dir.path() + "/outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(dir.path() + "/p/.kavoi/run/b");
  ASSERT_EQ(::symlink(outside.c_str(), (dir.path() + "/p/.kavoi/run/a").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/t.json").c_str(), (dir.path() + "/p/.kavoi/run/b/.mcp.json").c_str()),
            0);
  EXPECT_EQ(write_atomically(dir.path() + "/p/.kavoi/run/a/.mcp.json", "x").value(), ELOOP);
  EXPECT_EQ(write_atomically(dir.path() + "/p/.kavoi/run/b/.mcp.json", "x").value(), ELOOP);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  ASSERT_FALSE(write_atomically(dir.path() + "/p/.kavoi/run/c/.codex/config.toml", "y"));
  EXPECT_EQ(infrastructure::testing::slurp(dir.path() + "/p/.kavoi/run/c/.codex/config.toml"), "y");
}

TEST(WriteAtomically, ReportsAFolderItCannotMake) {
  infrastructure::testing::TempDir dir;
  ASSERT_FALSE(write_atomically(dir.path() + "/file", "x"));
  EXPECT_TRUE(write_atomically(dir.path() + "/file/inside", "y"));
}

}  // namespace
}  // namespace kavo::backend::core
