#include "domain/agent/template.hpp"

#include <gtest/gtest.h>

#include "domain/agent/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

using testing::id_of;
using testing::refusal;

TEST(AgentTemplate, CreateChecksOnlyTheName) {
  EXPECT_EQ(refusal(AgentTemplate::create(id_of<TemplateId>(1), "  ", "c", id_of<ProfileId>(2))),
            "field `template.name` must not be empty");
  const auto t = AgentTemplate::create(id_of<TemplateId>(1), " n ", "", id_of<ProfileId>(2));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, " n ");
  EXPECT_EQ(t->version, 1u);
}

TEST(AgentTemplate, EveryUpdateRaisesTheVersionOfTheTemplateItIsCalledOn) {
  const AgentTemplate t =
      *AgentTemplate::create(id_of<TemplateId>(1), "n", "same", id_of<ProfileId>(2));
  EXPECT_EQ(t.with_updated_content("same").version, 2u);
  EXPECT_EQ(t.with_updated_content("").version, 2u);
  const AgentTemplate twice = t.with_updated_content("a").with_updated_content("b");
  EXPECT_EQ(twice.version, 3u);
  EXPECT_EQ(twice.content_md, "b");
  EXPECT_EQ(t.content_md, "same");
}

TEST(AgentTemplate, JsonForm) {
  const AgentTemplate t =
      *AgentTemplate::create(id_of<TemplateId>(1), "n", "c", id_of<ProfileId>(2));
  EXPECT_EQ(json::write_compact(t),
            R"({"id":"00000000-0000-0000-0000-000000000001","name":"n","contentMd":"c",)"
            R"("version":1,"defaultProfileId":"00000000-0000-0000-0000-000000000002"})");
}

TEST(TemplateVersion, Read) {
  EXPECT_EQ(json::read<TemplateVersion>("0"), TemplateVersion{0});
  EXPECT_EQ(json::read<TemplateVersion>("18446744073709551615"), ~TemplateVersion{0});
  EXPECT_EQ(json::read<TemplateVersion>("-1").error().message,
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json::read<TemplateVersion>("1.5").error().message,
            "invalid type: floating point `1.5`, expected u64");
}

}  // namespace
}  // namespace kavo::domain
