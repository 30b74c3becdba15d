#include "backend/dto/profile_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::backend::dto {
namespace {

using domain::testing::reread;

const std::string kProfile =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"N","command":"c","args":[],)"
    R"("contextInjection":{"strategy":"stdin"},"detect":null,"cwdTemplate":""})";
const std::string kEmbedder = R"({"id":"e","name":"E","strategy":"none","dimension":1})";

TEST(ProfileRequests, Json) {
  const std::string p = R"("profile":)" + kProfile;
  EXPECT_EQ(reread<SaveProfileRequestDto>("{" + p + R"(,"projectId":"x"})"), "{" + p + "}");
  EXPECT_EQ(reread<SaveProfileRequestDto>("{}"), "missing field `profile`");

  EXPECT_EQ(
      reread<SaveClaudeProviderProfileRequestDto>("{" + p + R"(,"providerId":"a","model":"m"})"),
      "missing field `apiKey`");
  EXPECT_EQ(reread<SaveClaudeProviderProfileRequestDto>(
                "{" + p + R"(,"providerId":"a","model":"m","apiKey":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(reread<SaveClaudeProviderProfileRequestDto>(
                "{" + p + R"(,"providerId":" ","model":"","apiKey":""})"),
            "{" + p + R"(,"providerId":" ","model":"","apiKey":""})");

  EXPECT_EQ(reread<SaveCodexProviderProfileRequestDto>(
                "{" + p + R"(,"providerId":"a","model":"m","apiKey":"k","custom":null})"),
            "{" + p + R"(,"providerId":"a","model":"m","apiKey":"k"})");
  EXPECT_EQ(
      reread<SaveCodexProviderProfileRequestDto>(
          "{" + p + R"(,"providerId":"a","model":"m","apiKey":"k","custom":{"baseUrl":"u"}})"),
      "{" + p + R"(,"providerId":"a","model":"m","apiKey":"k","custom":{"baseUrl":"u"}})");
  EXPECT_EQ(
      reread<SaveOpenCodeProviderProfileRequestDto>(
          "{" + p +
          R"(,"providerId":"a","model":"m","apiKey":"k","custom":{"npm":" ","baseUrl":""}})"),
      "{" + p + R"(,"providerId":"a","model":"m","apiKey":"k","custom":{"npm":" ","baseUrl":""}})");
  EXPECT_EQ(
      reread<SaveOpenCodeProviderProfileRequestDto>(
          "{" + p + R"(,"providerId":"a","model":"m","apiKey":"k","custom":{"baseUrl":"u"}})"),
      "missing field `npm`");

  EXPECT_EQ(reread<SaveEmbedderProfileRequestDto>(R"({"profile":)" + kEmbedder + "}"),
            R"({"profile":)" + kEmbedder + "}");
  EXPECT_EQ(reread<ConfigureProfilesRequestDto>(R"({"profiles":[]})"), R"({"profiles":[]})");
  EXPECT_EQ(reread<ConfigureProfilesRequestDto>("{}"), "missing field `profiles`");
}

TEST(ProfileRequests, CloneFromSeed) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"name":null,"opencode":null,"projectId":"x"})", "{}"},
      {R"({"name":" ","opencode":{"baseURL":"b","model":"m"}})",
       R"({"name":" ","opencode":{"baseURL":"b","model":"m"}})"},
      {R"({"opencode":{"baseUrl":"b","model":"m"}})", "missing field `baseURL`"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reread<CloneOpenCodeProfileFromSeedRequestDto>(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace kavo::backend::dto
