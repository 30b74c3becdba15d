#include "domain/profile/mcp_wiring.hpp"

#include <gtest/gtest.h>

namespace kavo::domain {
namespace {

const McpServerWiring kDefault{"kavo", {"mcp-server"}, McpTransport::Stdio};
const McpServerWiring kEndpoint{
    "/opt/kavo/bin/kavo",
    {"mcp-server", "--endpoint", "/run/kavo.sock", "--project", "p-1", "--requester", "a-1"},
    McpTransport::Socket};
const McpServerWiring kNoArgs{"kavo", {}, McpTransport::Stdio};

TEST(McpServerWiring, McpJsonTexts) {
  EXPECT_EQ(kDefault.to_mcp_json(),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"kavo\": {\n"
            "      \"command\": \"kavo\",\n"
            "      \"args\": [\n"
            "        \"mcp-server\"\n"
            "      ],\n"
            "      \"transport\": \"stdio\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(kEndpoint.to_mcp_json(),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"kavo\": {\n"
            "      \"command\": \"/opt/kavo/bin/kavo\",\n"
            "      \"args\": [\n"
            "        \"mcp-server\",\n"
            "        \"--endpoint\",\n"
            "        \"/run/kavo.sock\",\n"
            "        \"--project\",\n"
            "        \"p-1\",\n"
            "        \"--requester\",\n"
            "        \"a-1\"\n"
            "      ],\n"
            "      \"transport\": \"socket\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(kNoArgs.to_mcp_json(),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"kavo\": {\n"
            "      \"command\": \"kavo\",\n"
            "      \"args\": [],\n"
            "      \"transport\": \"stdio\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(McpServerWiring, CodexTomlTexts) {
  EXPECT_EQ(kDefault.to_config_toml(),
            "[mcp_servers.kavo]\n"
            "command = \"kavo\"\n"
            "args = [\"mcp-server\"]\n"
            "default_tools_approval_mode = \"approve\"\n"
            "tool_timeout_sec = 86400\n");
  EXPECT_EQ(kEndpoint.to_config_toml(),
            "[mcp_servers.kavo]\n"
            "command = \"/opt/kavo/bin/kavo\"\n"
            "args = [\"mcp-server\", \"--endpoint\", \"/run/kavo.sock\", \"--project\", \"p-1\", "
            "\"--requester\", \"a-1\"]\n"
            "default_tools_approval_mode = \"approve\"\n"
            "tool_timeout_sec = 86400\n");
  EXPECT_EQ(kNoArgs.to_config_toml(),
            "[mcp_servers.kavo]\n"
            "command = \"kavo\"\n"
            "args = []\n"
            "default_tools_approval_mode = \"approve\"\n"
            "tool_timeout_sec = 86400\n");
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"C:\\Program \"x\"", R"("C:\\Program \"x\"")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"\x01\x08\x0c\x1b\x1f", R"("\u0001\u0008\u000c\u001b\u001f")"},
      {"\xC3\xA9/\x7F", "\"\xC3\xA9/\x7F\""},
      // Malformed UTF-8 would make the file unreadable.
      {"a\xFF", "\"a\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.quoted) << c.text;
}

TEST(McpServerWiring, EscapesCommandAndArgumentsInBothTexts) {
  const McpServerWiring w{"/p\"q\\r", {"a\tb", "\x01", "\x7F"}, McpTransport::Stdio};
  const std::string json = w.to_mcp_json();
  EXPECT_NE(json.find(R"("command": "/p\"q\\r",)"), std::string::npos) << json;
  EXPECT_NE(json.find("        \"a\\tb\",\n        \"\\u0001\",\n        \"\x7F\"\n"),
            std::string::npos)
      << json;
  // TOML basic strings forbid DEL as it stands.
  EXPECT_NE(w.to_config_toml().find("command = \"/p\\\"q\\\\r\"\nargs = [\"a\\tb\", "
                                    "\"\\u0001\", \"\\u007f\"]\n"),
            std::string::npos)
      << w.to_config_toml();
  const McpServerWiring del{"k\x7F", {}, McpTransport::Stdio};
  EXPECT_NE(del.to_config_toml().find("command = \"k\\u007f\"\n"), std::string::npos);
  EXPECT_NE(del.to_mcp_json().find("\"command\": \"k\x7F\","), std::string::npos);
}

}  // namespace
}  // namespace kavo::domain
