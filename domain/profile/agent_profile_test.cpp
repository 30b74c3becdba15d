#include "domain/profile/agent_profile.hpp"

#include <gtest/gtest.h>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::domain {
namespace {

using testing::refusal;
using testing::reread;

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

ProfileId profile_id() { return ProfileId::from_uuid(*Uuid::parse(kId)); }

DomainResult<AgentProfile> make(std::string name, std::string command) {
  return AgentProfile::create(profile_id(), std::move(name), std::move(command), {},
                              *ContextInjection::convention_file("CLAUDE.md"), std::nullopt,
                              "{agentRunDir}", std::nullopt);
}

// The six required keys, for documents that add to them.
std::string minimal(std::string_view more = "") {
  return fmt::format(R"({{"id":"{}","name":"N","command":"c","args":[],)"
                     R"("contextInjection":{{"strategy":"stdin"}},"cwdTemplate":""{}}})",
                     kId, more);
}

TEST(AgentProfile, CreateChecksNameThenCommandAndKeepsTexts) {
  EXPECT_EQ(refusal(make("   ", "claude")), "field `profile.name` must not be empty");
  EXPECT_EQ(refusal(make("Claude", "\xC2\xA0\xC2\xA0")),
            "field `profile.command` must not be empty");
  EXPECT_EQ(refusal(make("Claude", "\t")), "field `profile.command` must not be empty");
  EXPECT_EQ(refusal(make("", "")), "field `profile.name` must not be empty");
  const auto p = make("  Claude Code  ", "claude");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "  Claude Code  ");
  EXPECT_EQ(
      json::write_compact(*p),
      fmt::format(R"({{"id":"{}","name":"  Claude Code  ","command":"claude","args":[],)"
                  R"("contextInjection":{{"strategy":"conventionFile","target":"CLAUDE.md"}},)"
                  R"("detect":null,"cwdTemplate":"{{agentRunDir}}"}})",
                  kId));
}

TEST(AgentProfile, BuildersReplaceAndKeepOpenCodeAlternativesExclusive) {
  const auto opencode = *OpenCodeConfig::create("http://127.0.0.1:8080", "k", "m", {}, {});
  const auto open_provider = *OpenCodeProviderConfig::create("p", "m", SecretRef("r"));
  const auto codex = *CodexProviderConfig::create("p", "m", SecretRef("r"));
  const auto claude1 = *ClaudeProviderConfig::create("a", "m1", SecretRef("r"));
  const auto claude2 = *ClaudeProviderConfig::create("a", "m2", SecretRef("r"));
  const McpCapability mcp{*McpConfigStrategy::config_file(".mcp.json"), McpTransport::Socket};

  AgentProfile p = *make("Claude", "claude");
  p = AgentProfile::with_opencode_provider(std::move(p), open_provider);
  p = AgentProfile::with_opencode(std::move(p), opencode);
  EXPECT_EQ(p.opencode, opencode);
  EXPECT_FALSE(p.opencode_provider);
  p = AgentProfile::with_opencode_provider(std::move(p), open_provider);
  EXPECT_EQ(p.opencode_provider, open_provider);
  EXPECT_FALSE(p.opencode);

  p = AgentProfile::with_codex_provider(std::move(p), codex);
  p = AgentProfile::with_claude_provider(std::move(p), claude1);
  p = AgentProfile::with_claude_provider(std::move(p), claude2);
  p = AgentProfile::with_mcp(std::move(p), mcp);
  EXPECT_EQ(p.opencode_provider, open_provider);
  EXPECT_EQ(p.codex_provider, codex);
  EXPECT_EQ(p.claude_provider, claude2);
  EXPECT_EQ(p.mcp, mcp);
}

TEST(AgentProfile, WritesEveryFieldInOrderAndReadsItBack) {
  AgentProfile p = *make("Codex", "codex");
  p.args = {"--full-auto"};
  p.detect = "codex --version";
  p.session = SessionStrategy{"--session-id", "--resume"};
  p.structured_adapter = StructuredAdapter::Codex;
  p.chat_http = HttpChatConfig{"http://h", "m", std::nullopt, 1, std::nullopt, std::nullopt};
  p.opencode = *OpenCodeConfig::create("http://h", std::nullopt, "m", true, std::nullopt);
  p.opencode_provider = *OpenCodeProviderConfig::create("p", "m", SecretRef("r1"));
  p.codex_provider = *CodexProviderConfig::create("p", "m", SecretRef("r2"));
  p.claude_provider = *ClaudeProviderConfig::create("p", "m", SecretRef("r3"));
  p.mcp = McpCapability{*McpConfigStrategy::toml_config_home(".codex/config.toml", "CODEX_HOME"),
                        McpTransport::Stdio};
  p.liveness = LivenessStrategy{};
  p.rate_limit_pattern = RateLimitPattern{"(", std::nullopt, std::nullopt};
  p.submit_sequence = "";
  p.submit_delay_ms = 350;
  p.projector = ProjectorKey::Codex;

  const std::string pretty = json::write(p);
  EXPECT_EQ(pretty, fmt::format(R"({{
  "id": "{}",
  "name": "Codex",
  "command": "codex",
  "args": [
    "--full-auto"
  ],
  "contextInjection": {{
    "strategy": "conventionFile",
    "target": "CLAUDE.md"
  }},
  "detect": "codex --version",
  "cwdTemplate": "{{agentRunDir}}",
  "session": {{
    "assignFlag": "--session-id",
    "resumeFlag": "--resume"
  }},
  "structuredAdapter": "codex",
  "chatHttp": {{
    "endpoint": "http://h",
    "model": "m",
    "requestTimeoutMs": 1
  }},
  "opencode": {{
    "baseURL": "http://h",
    "model": "m",
    "reasoning": true
  }},
  "opencodeProvider": {{
    "providerId": "p",
    "model": "m",
    "apiKeyRef": "r1"
  }},
  "codexProvider": {{
    "providerId": "p",
    "model": "m",
    "apiKeyRef": "r2"
  }},
  "claudeProvider": {{
    "providerId": "p",
    "model": "m",
    "apiKeyRef": "r3"
  }},
  "mcp": {{
    "config": {{
      "strategy": "tomlConfigHome",
      "target": ".codex/config.toml",
      "home_env": "CODEX_HOME"
    }},
    "transport": "stdio"
  }},
  "liveness": {{}},
  "rateLimitPattern": {{
    "pattern": "("
  }},
  "submitSequence": "",
  "submitDelayMs": 350,
  "projector": "codex"
}})",
                                kId));
  const auto back = json::read<AgentProfile>(pretty);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  const auto tree = json::to_value(p);
  ASSERT_TRUE(tree);
  EXPECT_EQ(json::read_tree<AgentProfile>(*tree), p);
}

TEST(AgentProfile, Json) {
  const std::string min_out =
      fmt::format(R"({{"id":"{}","name":"N","command":"c","args":[],)"
                  R"("contextInjection":{{"strategy":"stdin"}},"detect":null,"cwdTemplate":""}})",
                  kId);
  auto with = [&](std::string_view more) {
    return min_out.substr(0, min_out.size() - 1) + std::string(more) + "}";
  };
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {minimal(), min_out},
      {minimal(R"(,"session":null,"structuredAdapter":null,"chatHttp":null,"opencode":null,)"
               R"("opencodeProvider":null,"codexProvider":null,"claudeProvider":null,"mcp":null,)"
               R"("liveness":null,"rateLimitPattern":null,"submitSequence":null,)"
               R"("submitDelayMs":null,"projector":null,"detect":null)"),
       min_out},
      {minimal(R"(,"Name":"x","extra":{"a":[1,{}]})"), min_out},
      {minimal(R"(,"submitDelayMs":0)"), with(R"(,"submitDelayMs":0)")},
      {minimal(R"(,"submitDelayMs":4294967295)"), with(R"(,"submitDelayMs":4294967295)")},
      {minimal(R"(,"projector":"codex")"), with(R"(,"projector":"codex")")},
      {minimal(R"(,"opencodeProvider":{"providerId":"p","model":"m","apiKeyRef":"r"},)"
               R"("opencode":{"baseURL":"b","model":"m"})"),
       with(R"(,"opencode":{"baseURL":"b","model":"m"},)"
            R"("opencodeProvider":{"providerId":"p","model":"m","apiKeyRef":"r"})")},
      {"{}", "missing field `id`"},
      {fmt::format(R"({{"id":"{}"}})", kId), "missing field `name`"},
      {fmt::format(
           R"({{"ID":"{}","name":"N","command":"c","args":[],"contextInjection":["stdin"],"cwdTemplate":""}})",
           kId),
       "missing field `id`"},
      {fmt::format(
           R"({{"id":"{}","name":"N","command":"c","args":[],"contextInjection":["stdin"]}})", kId),
       "missing field `cwdTemplate`"},
      {minimal(R"(,"name":"M")"), "duplicate field `name`"},
      {minimal(R"(,"submitDelayMs":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {minimal(R"(,"submitDelayMs":-1)"), "invalid value: integer `-1`, expected u32"},
      {minimal(R"(,"submitDelayMs":1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {minimal(R"(,"projector":"Claude")"),
       "unknown variant `Claude`, expected `claude` or `codex`"},
      {minimal(R"(,"projector":"gemini")"),
       "unknown variant `gemini`, expected `claude` or `codex`"},
      {minimal(R"(,"session":{"assignFlag":"A"})"), "missing field `resumeFlag`"},
      {R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"("x")", "invalid type: string \"x\", expected struct AgentProfile"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread<AgentProfile>(c.text), c.outcome) << c.text;
}

TEST(AgentProfile, ReadTakesStoredValuesAsTheyAre) {
  const auto p = json::read<AgentProfile>(
      R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"","command":" ","args":[],)"
      R"("contextInjection":{"strategy":"conventionFile","target":"/etc/x"},"cwdTemplate":" "})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->id.to_string(), kId);
  EXPECT_EQ(p->name, "");
  for (const char* bad : {R"("args":null)", R"("args":[1])", R"("name":null)"}) {
    std::string text = minimal();
    const std::string key = std::string(bad).substr(0, std::string(bad).find(':'));
    const std::size_t at = text.find(key);
    text.replace(at, text.find(',', at) - at, bad);
    const auto r = json::read<AgentProfile>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("invalid type: ")) << r.error().message;
  }
  const auto bad_uuid = json::read<AgentProfile>(R"({"id":"not-a-uuid"})");
  ASSERT_FALSE(bad_uuid);
  EXPECT_TRUE(bad_uuid.error().message.starts_with("UUID parsing failed: "));
}

}  // namespace
}  // namespace kavo::domain
