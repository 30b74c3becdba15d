#include "domain/profile/embedder.hpp"

#include <gtest/gtest.h>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::domain {
namespace {

using testing::refusal;
using testing::reread;

TEST(EmbedderProfile, CreateChecksIdNameThenDimension) {
  using S = EmbedderStrategy;
  EXPECT_EQ(refusal(EmbedderProfile::create("e", "E", S::Api, {}, {}, {}, 0)),
            "field `embedder.dimension` must not be empty");
  EXPECT_EQ(refusal(EmbedderProfile::create("  ", "E", S::Api, {}, {}, {}, 0)),
            "field `embedder.id` must not be empty");
  EXPECT_EQ(refusal(EmbedderProfile::create("e", "\t", S::Api, {}, {}, {}, 0)),
            "field `embedder.name` must not be empty");
  const auto bare = EmbedderProfile::create(" e ", "E", S::Api, {}, {}, {}, 384);
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::write_compact(*bare),
            R"({"id":" e ","name":"E","strategy":"api","dimension":384})");
  const auto full =
      EmbedderProfile::create("e", "E", S::LocalServer, "m", "http://h", "not a var", 1);
  ASSERT_TRUE(full);
  EXPECT_EQ(json::write_compact(*full),
            R"({"id":"e","name":"E","strategy":"localServer","model":"m","endpoint":"http://h",)"
            R"("apiKeyEnv":"not a var","dimension":1})");
}

TEST(EmbedderProfile, NoneIsTheBuiltInDisabledProfile) {
  EXPECT_EQ(json::write_compact(EmbedderProfile::none()),
            R"({"id":"none","name":"None","strategy":"none","dimension":1})");
}

TEST(EmbedderProfile, Json) {
  const std::string strategies = "expected one of `localOnnx`, `localServer`, `api`, `none`";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"dimension":0,"strategy":"localOnnx","name":"","id":"","endpoint":null,"x":1})",
       R"({"id":"","name":"","strategy":"localOnnx","dimension":0})"},
      {R"({"id":"e","name":"E","strategy":"api","dimension":18446744073709551615})",
       R"({"id":"e","name":"E","strategy":"api","dimension":18446744073709551615})"},
      {R"({"id":"e","name":"E","strategy":"Api","dimension":1})",
       "unknown variant `Api`, " + strategies},
      {R"({"id":"e","name":"E","strategy":"api","dimension":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"e","name":"E","strategy":"api","dimension":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"e","name":"E","strategy":"api"})", "missing field `dimension`"},
      {R"({"name":"E","strategy":"api","dimension":1})", "missing field `id`"},
      {R"({"id":"e","name":"E","dimension":1})", "missing field `strategy`"},
      {R"({"id":null,"name":"E","strategy":"api","dimension":1})",
       "invalid type: null, expected a string"},
      {R"({"id":"e","id":"e","name":"E","strategy":"api","dimension":1})", "duplicate field `id`"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread<EmbedderProfile>(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace kavo::domain
