#include "domain/profile/opencode_documents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

const McpRuntime kRuntime{"/opt/kavo", "/run/k.sock", "0123abcd", "ticket-assistant:0123abcd:7"};

TEST(OpenCodeDocuments, McpTimeoutParse) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t ms;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 14400000},
      {"5000", 5000},
      {" 600000 ", 600000},
      {"+5", 5},
      {"0", 14400000},
      {"-5", 14400000},
      {"abc", 14400000},
      {"", 14400000},
      {"+", 14400000},
      {"++5", 14400000},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 14400000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_opencode_mcp_timeout_ms(c.value), c.ms) << c.value.value_or("unset");
}

TEST(OpenCodeDocuments, McpServerWiring) {
  EXPECT_EQ(mcp_server_wiring(McpTransport::Stdio, std::nullopt),
            (McpServerWiring{"kavo", {"mcp-server"}, McpTransport::Stdio}));
  EXPECT_EQ(mcp_server_wiring(McpTransport::Socket, kRuntime),
            (McpServerWiring{"/opt/kavo",
                             {"mcp-server", "--endpoint", "/run/k.sock", "--project", "0123abcd",
                              "--requester", "ticket-assistant:0123abcd:7"},
                             McpTransport::Socket}));
}

const std::string kMcpDefault =
    R"("mcp":{"kavo":{"command":["kavo","mcp-server"],"cwd":"/root","enabled":true,)"
    R"("timeout":14400000,"type":"local"}})";
const std::string kMcpRuntime =
    R"("mcp":{"kavo":{"command":["/opt/kavo","mcp-server","--endpoint","/run/k.sock",)"
    R"("--project","0123abcd","--requester","ticket-assistant:0123abcd:7"],"cwd":"/root",)"
    R"("enabled":true,"timeout":14400000,"type":"local"}})";

TEST(OpenCodeDocuments, OpenCodeConfigJson) {
  struct Case {
    std::string name;
    OpenCodeConfig config;
    std::optional<McpRuntime> runtime;
    std::optional<EffectivePermissions> permissions;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"defaults",
       {"http://127.0.0.1:8080/v1", std::nullopt, "qwen", std::nullopt, false, std::nullopt},
       std::nullopt,
       std::nullopt,
       R"({"$schema":"https://opencode.ai/config.json",)"
       R"("disabled_providers":["anthropic","openai","gemini","ollama"],)" +
           kMcpDefault +
           R"(,"model":"llamacpp/qwen","provider":{"llamacpp":{"models":{"qwen":)"
           R"({"attachment":false,"name":"llamacpp/qwen","reasoning":true,"tool_call":true}},)"
           R"("name":"llama.cpp","npm":"@ai-sdk/openai-compatible",)"
           R"("options":{"baseURL":"http://127.0.0.1:8080/v1"}}}})"},
      {"key, flags, runtime and permissions",
       {"http://h/v1", "sk-1", "m", false, true, std::nullopt},
       kRuntime,
       EffectivePermissions{{}, Posture::Deny},
       R"({"$schema":"https://opencode.ai/config.json",)"
       R"("disabled_providers":["anthropic","openai","gemini","ollama"],)" +
           kMcpRuntime +
           R"(,"model":"llamacpp/m","permission":{"bash":"deny","edit":"deny"},)"
           R"("provider":{"llamacpp":{"models":{"m":)"
           R"({"attachment":true,"name":"llamacpp/m","reasoning":false,"tool_call":true}},)"
           R"("name":"llama.cpp","npm":"@ai-sdk/openai-compatible",)"
           R"("options":{"apiKey":"sk-1","baseURL":"http://h/v1"}}}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::write_compact(opencode_config_json(c.config, "/root", c.runtime, c.permissions,
                                                       kDefaultOpenCodeMcpTimeoutMs)),
              c.text)
        << c.name;
}

TEST(OpenCodeDocuments, OpenCodeProviderConfigJson) {
  const auto ref = SecretRef("opencode.zen");
  struct Case {
    std::string name;
    OpenCodeProviderConfig config;
    std::optional<McpRuntime> runtime;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"catalogue provider: options hold the key only",
       {"zen", "big", ref, std::nullopt},
       std::nullopt,
       R"({"$schema":"https://opencode.ai/config.json",)" + kMcpDefault +
           R"(,"model":"zen/big","provider":{"zen":{"options":{"apiKey":"s\"k"}}}})"},
      {"custom provider with a display name",
       {"mine", "m1", ref, CustomProviderConfig{"@ai-sdk/x", "https://x/v1", "Mine 1"}},
       kRuntime,
       R"({"$schema":"https://opencode.ai/config.json",)" + kMcpRuntime +
           R"(,"model":"mine/m1","provider":{"mine":{"models":{"m1":{"name":"Mine 1"}},)"
           R"("npm":"@ai-sdk/x","options":{"apiKey":"s\"k","baseURL":"https://x/v1"}}}})"},
      {"custom provider without a display name",
       {"mine", "m1", ref, CustomProviderConfig{"@ai-sdk/x", "https://x/v1", std::nullopt}},
       std::nullopt,
       R"({"$schema":"https://opencode.ai/config.json",)" + kMcpDefault +
           R"(,"model":"mine/m1","provider":{"mine":{"models":{"m1":{"name":"m1"}},)"
           R"("npm":"@ai-sdk/x","options":{"apiKey":"s\"k","baseURL":"https://x/v1"}}}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        json::write_compact(opencode_provider_config_json(
            c.config, "s\"k", "/root", c.runtime, std::nullopt, kDefaultOpenCodeMcpTimeoutMs)),
        c.text)
        << c.name;
}

}  // namespace
}  // namespace kavo::domain
