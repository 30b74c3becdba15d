#include "domain/memory/memory.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

TEST(MemorySlug, Create) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"a", true},      {"7", true},   {"-", true},    {"deploy-steps", true},
      {"-a--b-", true}, {"", false},   {"Ab", false},  {"a b", false},
      {" a", false},    {"a ", false}, {"a_b", false}, {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    const auto s = MemorySlug::create(c.text);
    if (c.ok) {
      ASSERT_TRUE(s) << c.text;
      EXPECT_EQ(s->text(), c.text);
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), DomainError(DomainError::InvalidSlug{c.text}));
      EXPECT_EQ(s.error().message(), "`" + c.text + "` is not a valid kebab-case slug");
    }
  }
}

MemoryFrontmatter front(std::string description) {
  return {*MemorySlug::create("note"), std::move(description), MemoryType::Project};
}

TEST(Memory, CreateChecksDescriptionThenBody) {
  struct Case {
    std::string description, body, refusal;
  };
  const Case cases[] = {
      {" \t", "b", "field `memory.description` must not be empty"},
      {"", "", "field `memory.description` must not be empty"},
      {"d", "", "field `memory.body` must not be empty"},
      {"d", " ", ""},
  };
  for (const Case& c : cases) {
    const auto m = Memory::create(front(c.description), c.body);
    EXPECT_EQ(m ? std::string() : m.error().message(), c.refusal);
  }
}

TEST(Memory, IndexEntryShowsTheSlugAndTheUntrimmedDescription) {
  const Memory m = *Memory::create(front("  hook  "), "body");
  EXPECT_EQ(m.index_entry(), (MemoryIndexEntry{*MemorySlug::create("note"), "note", "  hook  ",
                                               MemoryType::Project}));
}

TEST(Memory, OutgoingLinks) {
  struct Case {
    std::string body;
    std::vector<std::string> slugs;
  };
  const Case cases[] = {
      {"See [[deploy-steps]] and [[deploy-steps]].", {"deploy-steps", "deploy-steps"}},
      {"[[Deploy]] [[ok]]", {"ok"}},
      {"[[]] [[a]]", {"a"}},
      {"[[[a]]", {}},
      {"[[a] b]]", {}},
      {"text [[a", {}},
      {"[[a]] [[b", {"a"}},
      {"[[ a ]][[b]]]]", {"b"}},
      {"", {}},
      {"[", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> slugs;
    for (const MemoryLink& l : Memory{front("d"), c.body}.outgoing_links())
      slugs.push_back(l.slug.text());
    EXPECT_EQ(slugs, c.slugs) << c.body;
  }
}

TEST(MemoryType, Json) {
  EXPECT_EQ(json::read<MemoryType>(R"("feedback")"), MemoryType::Feedback);
  EXPECT_EQ(json::read<MemoryType>(R"("Feedback")").error().message,
            "unknown variant `Feedback`, expected one of `user`, `feedback`, `project`, "
            "`reference`");
  EXPECT_EQ(json::write_compact(MemoryType::Reference), R"("reference")");
  EXPECT_EQ(memory_type_from_name("user"), MemoryType::User);
  EXPECT_EQ(memory_type_from_name("user "), std::nullopt);
}

}  // namespace
}  // namespace kavo::domain
