#include "infrastructure/assistant/documents.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::infrastructure::assistant {
namespace {

using namespace std::string_literals;

const std::string kTable = "[mcp_servers.kavo]\ncommand = \"new\"\n";
const std::string kTrust =
    "\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n"
    "\n[projects.\"/r\"]\ntrust_level = \"trusted\"\n";

TEST(AssistantDocuments, CodexConfigToml) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;
    std::string table, working, root, text;
  };
  const std::vector<Case> cases = {
      {"fresh file", std::nullopt, kTable + "\n\n", "/w", "/r",
       "[mcp_servers.kavo]\ncommand = \"new\"" + kTrust},
      {"other tables kept, one empty line before the appended table",
       "model = \"m\"\n[tui]\nx = 1\n", kTable, "/w", "/r",
       "model = \"m\"\n[tui]\nx = 1\n\n[mcp_servers.kavo]\ncommand = \"new\"" + kTrust},
      {"no second empty line after one", "a = 1\n\n", kTable, "/w", "/r",
       "a = 1\n\n[mcp_servers.kavo]\ncommand = \"new\"" + kTrust},
      {"a table in the middle replaced in place; the next table stays",
       "a = 1\n[mcp_servers.kavo]\ncommand = \"old\"\nargs = []\n[tui]\nx = 1\n", kTable, "/w",
       "/r", "a = 1\n[mcp_servers.kavo]\ncommand = \"new\"\n[tui]\nx = 1" + kTrust},
      {"a second table removed; an indented header counts",
       "[mcp_servers.kavo]\nold = 1\n[b]\n  [mcp_servers.kavo]  \nold = 2\n", kTable, "/w", "/r",
       "[mcp_servers.kavo]\ncommand = \"new\"\n[b]" + kTrust},
      {"a sub-table ends the skipped region",
       "[mcp_servers.kavo]\nold = 1\n[mcp_servers.kavo.env]\nK = \"v\"\n", kTable, "/w", "/r",
       "[mcp_servers.kavo]\ncommand = \"new\"\n[mcp_servers.kavo.env]\nK = \"v\"" + kTrust},
      {"CRLF becomes LF; a last line without a line end counts", "a = 1\r\nb = 2", kTable, "/w",
       "/r", "a = 1\nb = 2\n\n[mcp_servers.kavo]\ncommand = \"new\"" + kTrust},
      {"trust entries already present (with white space) are not added again",
       "[mcp_servers.kavo]\nold = 1\n\n [projects.\"/w\"] \ntrust_level = \"trusted\"\n\n"
       "[projects.\"/r\"]\ntrust_level = \"trusted\"\n",
       kTable, "/w", "/r",
       "[mcp_servers.kavo]\ncommand = \"new\"\n [projects.\"/w\"] \ntrust_level = \"trusted\"\n\n"
       "[projects.\"/r\"]\ntrust_level = \"trusted\"\n"},
      {"working folder equal to the root: one entry", std::nullopt, kTable, "/r", "/r",
       "[mcp_servers.kavo]\ncommand = \"new\"\n\n[projects.\"/r\"]\ntrust_level = \"trusted\"\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codex_config_toml(c.existing, c.table, c.working, c.root), c.text) << c.name;
}

TEST(AssistantDocuments, CodexConfigTomlRerunSettles) {
  const std::string first = codex_config_toml(std::nullopt, kTable, "/w", "/r");
  const std::string second = codex_config_toml(first, kTable, "/w", "/r");
  // The empty line after the table falls inside the replaced region.
  EXPECT_EQ(second,
            "[mcp_servers.kavo]\ncommand = \"new\"\n[projects.\"/w\"]\ntrust_level = "
            "\"trusted\"\n\n[projects.\"/r\"]\ntrust_level = \"trusted\"\n");
  EXPECT_EQ(codex_config_toml(second, kTable, "/w", "/r"), second);
}

TEST(AssistantDocuments, EnsureCodexProjectTrust) {
  struct Case {
    std::string text, folder, result;
  };
  const std::vector<Case> cases = {
      {"a = 1\n", "", "a = 1\n"},
      {"", "/w", "[projects.\"/w\"]\ntrust_level = \"trusted\"\n"},
      {"a = 1\n\n \n", "/w", "a = 1\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n"},
      {"x\n", "/a\"b\\c", "x\n\n[projects.\"/a\\\"b\\\\c\"]\ntrust_level = \"trusted\"\n"},
      {"x", "/e\x1b\t", "x\n\n[projects.\"/e\\u001b\\t\"]\ntrust_level = \"trusted\"\n"},
      // TOML forbids DEL in a basic string.
      {"x", "/d\x7f", "x\n\n[projects.\"/d\\u007f\"]\ntrust_level = \"trusted\"\n"},
      {"[projects.\"/d\\u007f\"]\n", "/d\x7f", "[projects.\"/d\\u007f\"]\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ensure_codex_project_trust(c.text, c.folder), c.result) << c.folder;
}

TEST(AssistantDocuments, OpenCodeMcpTimeout) {
  struct Case {
    const char* value;
    std::uint64_t ms;
  };
  const std::vector<Case> cases = {
      {nullptr, 14400000},
      {"5000", 5000},
      {" +42 ", 42},
      {"0", 14400000},
      {"-5", 14400000},
      {"", 14400000},
      {"12x", 14400000},
      {"+", 14400000},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 14400000},
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("KAVO_OPENCODE_MCP_TIMEOUT_MS", c.value, 1);
    else
      ::unsetenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
    EXPECT_EQ(resolve_opencode_mcp_timeout_ms(), c.ms) << (c.value ? c.value : "unset");
  }
  ::unsetenv("KAVO_OPENCODE_MCP_TIMEOUT_MS");
}

}  // namespace
}  // namespace kavo::infrastructure::assistant
