#include "domain/memory/memory.hpp"

#include <gtest/gtest.h>

#include "domain/memory/index.hpp"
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

// Picked and trimmed copies keep the text their views point into after the
// index they came from is gone.
TEST(MemoryIndex, CopiesKeepTheirText) {
  const auto entry = [](std::string slug, std::string title, std::string hook, MemoryType type) {
    return MemoryIndexEntry{MemorySlug::create(std::move(slug)).value(), std::move(title),
                            std::move(hook), type};
  };
  const std::vector<MemoryIndexEntry> entries{
      entry("a", "first title, long enough to leave the string", "hook a", MemoryType::User),
      entry("b", "", "", MemoryType::Project), entry("c", "c", "hook c", MemoryType::Reference)};
  MemoryIndex picked;
  {
    const MemoryIndex index = MemoryIndex::of(entries);
    EXPECT_EQ(index.entries(), entries);
    EXPECT_EQ(index[0].slug, "a");
    EXPECT_EQ(index[1].hook, "");
    const std::size_t order[] = {2, 0};
    picked = index.pick(order);
  }
  EXPECT_EQ(picked.entries(), (std::vector{entries[2], entries[0]}));
  EXPECT_EQ(picked, MemoryIndex::of(std::vector{entries[2], entries[0]}));
  picked.truncate(5);
  EXPECT_EQ(picked.size(), 2u);
  picked.truncate(1);
  EXPECT_EQ(picked.entries(), std::vector{entries[2]});
  EXPECT_TRUE(MemoryIndex().entries().empty());
}

}  // namespace
}  // namespace kavo::domain
