#include "domain/profile/provider.hpp"

#include <gtest/gtest.h>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::domain {
namespace {

using testing::refusal;
using testing::reread;

struct Case {
  std::string text;
  std::string outcome;
};

TEST(ProviderConfigs, CreateChecksProviderThenModel) {
  const SecretRef key("k");
  struct Create {
    std::string refused;  // "" when accepted
    std::string expected;
  };
  const Create cases[] = {
      {refusal(ClaudeProviderConfig::create("anthropic", "   ", key)),
       "field `claudeProvider.model` must not be empty"},
      {refusal(ClaudeProviderConfig::create("\xC2\xA0", "", key)),
       "field `claudeProvider.providerId` must not be empty"},
      {refusal(CodexProviderConfig::create("", "", key)),
       "field `codexProvider.providerId` must not be empty"},
      {refusal(CodexProviderConfig::create("openai", "\t", key)),
       "field `codexProvider.model` must not be empty"},
      {refusal(OpenCodeProviderConfig::create(" ", "m", key)),
       "field `opencodeProvider.providerId` must not be empty"},
      {refusal(OpenCodeProviderConfig::create("p", "", key)),
       "field `opencodeProvider.model` must not be empty"},
  };
  for (const Create& c : cases) EXPECT_EQ(c.refused, c.expected);

  const auto open = OpenCodeProviderConfig::create(" p ", "m", SecretRef(""));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->provider_id, " p ");
  EXPECT_FALSE(open->custom);
  EXPECT_EQ(json::write_compact(*open), R"({"providerId":" p ","model":"m","apiKeyRef":""})");
}

TEST(CustomProviderConfig, CreateChecksInOrder) {
  EXPECT_EQ(refusal(CustomProviderConfig::create(" ", " ", std::nullopt)),
            "field `opencodeProvider.custom.npm` must not be empty");
  EXPECT_EQ(refusal(CustomProviderConfig::create("pkg", "", std::nullopt)),
            "field `opencodeProvider.custom.baseUrl` must not be empty");
  EXPECT_EQ(refusal(CustomProviderConfig::create("pkg", "u", "  ")),
            "field `opencodeProvider.custom.displayName` must not be empty");
  EXPECT_EQ(refusal(CustomProviderConfig::create("pkg", "no-scheme", std::nullopt)), "");
  EXPECT_EQ(refusal(CustomProviderConfig::create("pkg", "u", " Name ")), "");
}

TEST(ProviderConfigs, WithCustomReplacesAndWritesCustomLast) {
  auto open = *OpenCodeProviderConfig::create("p", "m", SecretRef("ref"));
  open = OpenCodeProviderConfig::with_custom(std::move(open),
                                             *CustomProviderConfig::create("a", "u1", "One"));
  open = OpenCodeProviderConfig::with_custom(
      std::move(open), *CustomProviderConfig::create("b", "u2", std::nullopt));
  EXPECT_EQ(
      json::write_compact(open),
      R"({"providerId":"p","model":"m","apiKeyRef":"ref","custom":{"npm":"b","baseUrl":"u2"}})");

  auto codex = *CodexProviderConfig::create("p", "m", SecretRef("ref"));
  EXPECT_EQ(json::write_compact(codex), R"({"providerId":"p","model":"m","apiKeyRef":"ref"})");
  codex = CodexProviderConfig::with_custom(std::move(codex), {"u", std::nullopt});
  EXPECT_EQ(json::write_compact(codex),
            R"({"providerId":"p","model":"m","apiKeyRef":"ref","custom":{"baseUrl":"u"}})");
}

TEST(ProviderConfigs, Json) {
  const Case claude[] = {
      {R"({"apiKeyRef":"r","model":"m","providerId":"","x":1})",
       R"({"providerId":"","model":"m","apiKeyRef":"r"})"},
      {R"({"providerId":"p","model":"m"})", "missing field `apiKeyRef`"},
      {R"({"providerId":"p","model":"m","apiKeyRef":null})",
       "invalid type: null, expected a string"},
      {R"({"providerId":"p","model":1,"apiKeyRef":"r"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"providerId":"p","providerId":"p","model":"m","apiKeyRef":"r"})",
       "duplicate field `providerId`"},
  };
  for (const Case& c : claude) EXPECT_EQ(reread<ClaudeProviderConfig>(c.text), c.outcome) << c.text;

  const Case codex[] = {
      {R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":null})",
       R"({"providerId":"p","model":"m","apiKeyRef":"r"})"},
      {R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":{"baseUrl":"u","displayName":null}})",
       R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":{"baseUrl":"u"}})"},
      {R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":"u"})",
       "invalid type: string \"u\", expected struct CodexCustomProviderConfig"},
      {R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":{"baseURL":"u"}})",
       "missing field `baseUrl`"},
  };
  for (const Case& c : codex) EXPECT_EQ(reread<CodexProviderConfig>(c.text), c.outcome) << c.text;

  const Case open[] = {
      {R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":{"baseUrl":"u","npm":"","displayName":"D"}})",
       R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":{"npm":"","baseUrl":"u","displayName":"D"}})"},
      {R"({"providerId":"p","model":"m","apiKeyRef":"r","custom":{"npm":"n","baseURL":"u"}})",
       "missing field `baseUrl`"},
  };
  for (const Case& c : open) EXPECT_EQ(reread<OpenCodeProviderConfig>(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace kavo::domain
