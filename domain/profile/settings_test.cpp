#include "domain/profile/settings.hpp"

#include <gtest/gtest.h>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::domain {
namespace {

using testing::refusal;
using testing::reread;

struct SettingsCase {
  std::string text;
  std::string outcome;  // what it writes back as, or the read's message
};

TEST(StructuredAdapter, JsonAndProviderLabels) {
  const std::string names = "expected one of `claude`, `codex`, `openCode`, `openAiCompatible`";
  const SettingsCase cases[] = {
      {R"("openAiCompatible")", R"("openAiCompatible")"},
      {R"("openCode")", R"("openCode")"},
      {R"("OpenCode")", "unknown variant `OpenCode`, " + names},
      {R"("opencode")", "unknown variant `opencode`, " + names},
      {R"("openai_compatible")", "unknown variant `openai_compatible`, " + names},
      {R"("openai-compatible")", "unknown variant `openai-compatible`, " + names},
  };
  for (const SettingsCase& c : cases)
    EXPECT_EQ(reread<StructuredAdapter>(c.text), c.outcome) << c.text;
  EXPECT_EQ(provider_label(StructuredAdapter::Claude), "claude");
  EXPECT_EQ(provider_label(StructuredAdapter::Codex), "codex");
  EXPECT_EQ(provider_label(StructuredAdapter::OpenCode), "opencode");
  EXPECT_EQ(provider_label(StructuredAdapter::OpenAiCompatible), "openai-compatible");
}

TEST(SessionStrategy, Json) {
  const SettingsCase cases[] = {
      {R"({"resumeFlag":"R"})", R"({"resumeFlag":"R"})"},
      {R"({"assignFlag":null,"resumeFlag":"R"})", R"({"resumeFlag":"R"})"},
      {R"({"resumeFlag":"--resume","assignFlag":"--session-id"})",
       R"({"assignFlag":"--session-id","resumeFlag":"--resume"})"},
      {R"({"resumeFlag":""})", R"({"resumeFlag":""})"},
      {R"({"assignFlag":"A"})", "missing field `resumeFlag`"},
      {R"({"resumeFlag":null})", "invalid type: null, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct SessionStrategy"},
  };
  for (const SettingsCase& c : cases)
    EXPECT_EQ(reread<SessionStrategy>(c.text), c.outcome) << c.text;
}

TEST(LivenessStrategy, Json) {
  const SettingsCase cases[] = {
      {"{}", "{}"},
      {R"({"stallAfterMs":0})", R"({"stallAfterMs":0})"},
      {R"({"turnTimeoutMs":1,"stallAfterMs":4294967295})",
       R"({"stallAfterMs":4294967295,"turnTimeoutMs":1})"},
      {R"({"stallAfterMs":null,"turnTimeoutMs":null})", "{}"},
      {R"({"turnTimeoutMs":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"turnTimeoutMs":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"turnTimeoutMs":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"stallAfterMs":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"stallAfterMs":1,"stallAfterMs":2})", "duplicate field `stallAfterMs`"},
  };
  for (const SettingsCase& c : cases)
    EXPECT_EQ(reread<LivenessStrategy>(c.text), c.outcome) << c.text;
}

TEST(RateLimitPattern, JsonKeepsContentAsStored) {
  const SettingsCase cases[] = {
      {R"({"pattern":"("})", R"({"pattern":"("})"},
      {R"({"timeFormat":" Epoch_MS ","pattern":"x","resetCapture":"1"})",
       R"({"pattern":"x","resetCapture":"1","timeFormat":" Epoch_MS "})"},
      {R"({"pattern":"x","resetCapture":null,"timeFormat":null})", R"({"pattern":"x"})"},
      {R"({"resetCapture":"r"})", "missing field `pattern`"},
      {R"({"pattern":null})", "invalid type: null, expected a string"},
  };
  for (const SettingsCase& c : cases)
    EXPECT_EQ(reread<RateLimitPattern>(c.text), c.outcome) << c.text;
}

TEST(HttpChatConfig, Json) {
  const SettingsCase cases[] = {
      {R"({"endpoint":"http://h","model":"m"})", R"({"endpoint":"http://h","model":"m"})"},
      {R"({"maxToolIterations":0,"connectTimeoutMs":2,"requestTimeoutMs":4294967295,)"
       R"("apiKeyEnv":"not a var!","model":"m","endpoint":""})",
       R"({"endpoint":"","model":"m","apiKeyEnv":"not a var!","requestTimeoutMs":4294967295,)"
       R"("connectTimeoutMs":2,"maxToolIterations":0})"},
      {R"({"endpoint":"e","model":"m","maxToolIterations":65535})",
       R"({"endpoint":"e","model":"m","maxToolIterations":65535})"},
      {R"({"endpoint":"e","model":"m","requestTimeoutMs":null})",
       R"({"endpoint":"e","model":"m"})"},
      {R"({"endpoint":"e","model":"m","maxToolIterations":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"endpoint":"e","model":"m","requestTimeoutMs":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"endpoint":"e","model":"m","connectTimeoutMs":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"endpoint":"e","model":"m","connectTimeoutMs":"15"})",
       "invalid type: string \"15\", expected u32"},
      {R"({"model":"m"})", "missing field `endpoint`"},
      {"{}", "missing field `endpoint`"},
      {R"({"endpoint":"e"})", "missing field `model`"},
      {R"({"endpoint":null,"model":"m"})", "invalid type: null, expected a string"},
  };
  for (const SettingsCase& c : cases)
    EXPECT_EQ(reread<HttpChatConfig>(c.text), c.outcome) << c.text;
}

TEST(OpenCodeConfig, Json) {
  const SettingsCase cases[] = {
      {R"({"model":"m","baseURL":"http://h"})", R"({"baseURL":"http://h","model":"m"})"},
      {R"({"localModelServerId":"67E55044-10B1-426F-9247-BB680E5FE0C8","attachment":false,)"
       R"("reasoning":true,"model":"m","apiKey":"k","baseURL":"ftp://h"})",
       R"({"baseURL":"ftp://h","apiKey":"k","model":"m","reasoning":true,"attachment":false,)"
       R"("localModelServerId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
      {R"({"baseURL":" ","model":"m","localModelServerId":null})",
       R"({"baseURL":" ","model":"m"})"},
      {R"({"baseUrl":"http://h","model":"m"})", "missing field `baseURL`"},
      {R"({"baseURL":"http://h"})", "missing field `model`"},
      {R"({"baseURL":"h","model":"m","reasoning":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"baseURL":"h","model":"m","localModelServerId":7})",
       "invalid type: integer `7`, expected a formatted UUID string"},
  };
  for (const SettingsCase& c : cases)
    EXPECT_EQ(reread<OpenCodeConfig>(c.text), c.outcome) << c.text;
  const auto bad_id =
      json::read<OpenCodeConfig>(R"({"baseURL":"h","model":"m","localModelServerId":"abc"})");
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().message.starts_with("UUID parsing failed: "))
      << bad_id.error().message;
}

TEST(OpenCodeConfig, CreateChecksBaseUrlBlankThenSchemeThenModel) {
  const std::string scheme =
      "invariant violated: opencode.baseURL must start with http:// or https://";
  struct Create {
    std::string base_url;
    std::string model;
    std::string refusal;
  };
  const Create cases[] = {
      {"", " ", "field `opencode.baseURL` must not be empty"},
      {" http://h", "m", scheme},
      {"HTTP://h", "m", scheme},
      {"ftp://h", "m", scheme},
      {"http://", "m", ""},
      {"https://", "m", ""},
      {"http://h", "   ", "field `opencode.model` must not be empty"},
      {"https://h/ ", " m ", ""},
  };
  for (const Create& c : cases) {
    const auto r =
        OpenCodeConfig::create(c.base_url, std::nullopt, c.model, std::nullopt, std::nullopt);
    EXPECT_EQ(refusal(r), c.refusal) << c.base_url << " / " << c.model;
  }
  const auto r =
      OpenCodeConfig::create("https://h/ ", std::nullopt, " m ", std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::write_compact(*r), R"({"baseURL":"https://h/ ","model":" m "})");
}

}  // namespace
}  // namespace kavo::domain
