#include "domain/agent/skill.hpp"

#include <gtest/gtest.h>

#include "domain/agent/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

using testing::id_of;
using testing::refusal;

Skill skill(std::string content, std::optional<std::string> description,
            SkillScope scope = SkillScope::Global) {
  return std::move(*Skill::create(id_of<SkillId>(1), "n", std::move(content), scope))
      .with_description(std::move(description));
}

TEST(Skill, CreateChecksNameThenContent) {
  struct Case {
    std::string name, content, refusal;
  };
  const Case cases[] = {
      {" \t", "x", "field `skill.name` must not be empty"},
      {"", "", "field `skill.name` must not be empty"},
      {"n", "", "field `skill.content_md` must not be empty"},
      {" n ", " ", ""},
  };
  for (const Case& c : cases) {
    const auto s = Skill::create(id_of<SkillId>(1), c.name, c.content, SkillScope::Project);
    EXPECT_EQ(refusal(s), c.refusal) << c.name;
    if (s) {
      EXPECT_EQ(s->name, c.name);
      EXPECT_EQ(s->content_md, c.content);
      EXPECT_EQ(s->description, std::nullopt);
    }
  }
}

TEST(Skill, WithContentKeepsTheRestAndLeavesTheOriginal) {
  const Skill s = skill("old", "d");
  EXPECT_EQ(refusal(s.with_content("")), "field `skill.content_md` must not be empty");
  const auto updated = s.with_content("new");
  ASSERT_TRUE(updated);
  EXPECT_EQ(s.content_md, "old");
  Skill expected = s;
  expected.content_md = "new";
  EXPECT_EQ(*updated, expected);
}

TEST(Skill, JsonFormWritesAnAbsentDescriptionAsNull) {
  Skill s = skill("c", "d", SkillScope::Project);
  s = std::move(s).with_description(std::nullopt);
  EXPECT_EQ(json::write_compact(s),
            R"({"id":"00000000-0000-0000-0000-000000000001","name":"n","description":null,)"
            R"("contentMd":"c","scope":"project"})");
}

TEST(Skill, EffectiveDescription) {
  struct Case {
    std::optional<std::string> description;
    std::string content, expected;
  };
  const Case cases[] = {
      {"  short  ", "# Title", "short"},
      {" \t", "\n\n## Deploy steps\nmore", "Deploy steps"},
      {std::nullopt, "#Title", "Title"},
      {std::nullopt, "First line\r\nsecond", "First line"},
      {std::nullopt, "  \n###\ntext after", ""},
      {std::nullopt, " \n\t\n", ""},
      {std::nullopt, "- item\n# heading", "- item"},
      {std::nullopt, "\xE2\x80\x83# spaced #\xE2\x80\x83", "spaced #"},
      // A carriage return that ends the text is white space, not a line end.
      {std::nullopt, "text\r", "text"},
  };
  for (const Case& c : cases) {
    const Skill s = skill(c.content, c.description);
    EXPECT_EQ(s.effective_description(), c.expected) << c.content;
  }
}

TEST(SkillRef, ReadRequiresBothKeysAndExactScope) {
  const std::string id = R"("skillId":"00000000-0000-0000-0000-000000000002")";
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"{" + id + R"(,"scope":"global","extra":[1]})", ""},
      {"{" + id + "}", "missing field `scope`"},
      {"{" + id + R"(,"scope":"Project"})",
       "unknown variant `Project`, expected `global` or `project`"},
      {R"({"scope":"global","skillId":"nope"})", "UUID parsing failed: "},
  };
  for (const Case& c : cases) {
    const auto r = json::read<SkillRef>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, (SkillRef{id_of<SkillId>(2), SkillScope::Global}));
      EXPECT_EQ(json::write_compact(*r), "{" + id + R"(,"scope":"global"})");
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
  }
}

}  // namespace
}  // namespace kavo::domain
