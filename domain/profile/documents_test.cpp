#include "domain/profile/documents.hpp"

#include <gtest/gtest.h>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::domain {
namespace {

using testing::reread;

const std::string kProfile =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"N","command":"c","args":[],)"
    R"("contextInjection":{"strategy":"stdin"},"detect":null,"cwdTemplate":""})";
const std::string kEmbedder = R"({"id":"e","name":"E","strategy":"none","dimension":1})";

TEST(ProfilesDoc, WritesVersionThenProfilesPretty) {
  ProfilesDoc doc;
  EXPECT_EQ(json::write(doc), "{\n  \"version\": 1,\n  \"profiles\": []\n}");
  EmbedderDoc embedders{1, {EmbedderProfile::none()}};
  EXPECT_EQ(json::write(embedders), R"({
  "version": 1,
  "profiles": [
    {
      "id": "none",
      "name": "None",
      "strategy": "none",
      "dimension": 1
    }
  ]
})");
}

TEST(ProfilesDoc, Json) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"version":7,"profiles":[]})", R"({"version":7,"profiles":[]})"},
      {R"({"profiles":[)" + kProfile + "," + kProfile + R"(],"version":1})",
       R"({"version":1,"profiles":[)" + kProfile + "," + kProfile + "]}"},
      {R"({"version":-1,"profiles":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"profiles":[]})", "missing field `version`"},
      {R"({"version":1})", "missing field `profiles`"},
      // One profile that does not read fails the whole document.
      {R"({"version":1,"profiles":[)" + kProfile +
           R"(,{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"N","command":"c","contextInjection":["stdin"],"cwdTemplate":""},)" +
           kProfile + "]}",
       "missing field `args`"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread<ProfilesDoc>(c.text), c.outcome) << c.text;
  EXPECT_EQ(reread<EmbedderDoc>(R"({"version":1,"profiles":[)" + kEmbedder + "]}"),
            R"({"version":1,"profiles":[)" + kEmbedder + "]}");
  EXPECT_EQ(reread<EmbedderDoc>(R"({"version":1})"), "missing field `profiles`");
}

}  // namespace
}  // namespace kavo::domain
