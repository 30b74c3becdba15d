#include "domain/memory/harvest.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace kavo::domain {
namespace {

const std::string kFront =
    "slug: deploy-steps\ntitle: Deploy\ntype: project\ndescription: How we deploy";

std::string block(std::string_view front = kFront, std::string_view body = "Run make.",
                  std::string_view opening = "```kavo-memory") {
  return fmt::format("{}\n{}\n---\n{}\n```\n", opening, front, body);
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string skipped(int n) {
  return fmt::format("skipped kavo-memory block #{}: exceeds the max of 3 blocks per response", n);
}

// A block whose inner text is `size` bytes long.
std::string block_of_size(std::size_t size) {
  const std::size_t fixed = kFront.size() + std::string_view("\n---\n").size();
  return block(kFront, std::string(size - fixed, 'x'));
}

std::string repeat_text(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ParseMemoryDirectives, Table) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> slugs;
    std::vector<std::string> errors;
    std::size_t found;
  };
  const Case cases[] = {
      {"no fences", "just text\n``inline``\n", {}, {}, 0},
      {"empty", "", {}, {}, 0},
      {"valid", "Done.\n" + block(), {"deploy-steps"}, {}, 1},
      {"indented fence, blanks around the info string",
       "  ```  kavo-memory \t\n" + kFront + "\n---\nbody\n```",
       {"deploy-steps"},
       {},
       1},
      {"an indented closing fence does not close",
       "```kavo-memory\n" + kFront + "\n---\nbody\n ```\n" + block(),
       {"deploy-steps"},
       {},
       1},
      {"four backticks do not close",
       "```kavo-memory\n" + kFront + "\n---\nbody\n````\n",
       {"deploy-steps"},
       {},
       1},
      {"trailing blanks after a closing fence",
       "```kavo-memory\n" + kFront + "\n---\nbody\n```  \n" + block(),
       {"deploy-steps", "deploy-steps"},
       {},
       2},
      {"unclosed block runs to the end",
       "```kavo-memory\n" + kFront + "\n---\nbody",
       {"deploy-steps"},
       {},
       1},
      {"info string in capitals", block(kFront, "b", "```KAVO-MEMORY"), {}, {}, 0},
      {"info string followed by a word", block(kFront, "b", "```kavo-memory note"), {}, {}, 0},
      {"five blocks",
       repeat_text(block(), 5),
       {"deploy-steps", "deploy-steps", "deploy-steps"},
       {skipped(4), skipped(5)},
       5},
      {"a refused block still counts",
       block("title: t") + block() + block() + block(),
       {"deploy-steps", "deploy-steps"},
       {"missing required field: slug", skipped(4)},
       4},
      {"8192 bytes", block_of_size(8192), {"deploy-steps"}, {}, 1},
      {"8193 bytes",
       block_of_size(8193),
       {},
       {"block exceeds the max size of 8192 bytes (8193 bytes)"},
       1},
      {"carriage returns do not count", with_crlf(block_of_size(8192)), {"deploy-steps"}, {}, 1},
      {"no separator",
       "```kavo-memory\n" + kFront + "\n----\nbody\n```\n",
       {},
       {"missing '---' separator between frontmatter and body"},
       1},
      {"separator with blanks",
       "```kavo-memory\n" + kFront + "\n \t---  \nbody\n```\n",
       {"deploy-steps"},
       {},
       1},
      {"missing title",
       block("slug: a\ntype: user\ndescription: d"),
       {},
       {"missing required field: title"},
       1},
      {"empty title",
       block("slug: a\ntitle:\ntype: user\ndescription: d"),
       {},
       {"empty required field: title"},
       1},
      {"slug and title missing",
       block("type: user\ndescription: d"),
       {},
       {"missing required field: slug"},
       1},
      {"keys are exact",
       block("Slug: a\nslug : b\ntitle: t\ntype: user\ndescription: d"),
       {"b"},
       {},
       1},
      {"a later key replaces an earlier one",
       block("slug: a\nslug: b\ntitle: t\ntype: user\ndescription: d"),
       {"b"},
       {},
       1},
      {"quoted slug",
       block("slug: \"a\"\ntitle: t\ntype: user\ndescription: d"),
       {},
       {R"(invalid slug: "\"a\"")"},
       1},
      {"slug in capitals",
       block("slug: Deploy\ntitle: t\ntype: user\ndescription: d"),
       {},
       {R"(invalid slug: "Deploy")"},
       1},
      {"slug with a tab and a control character",
       block("slug: a\tb\x01\\\ntitle: t\ntype: user\ndescription: d"),
       {},
       {R"(invalid slug: "a\tb\u{1}\\")"},
       1},
      {"type in capitals",
       block("slug: a\ntitle: t\ntype: Project\ndescription: d"),
       {},
       {R"(invalid type: "Project")"},
       1},
      {"slug checked before type",
       block("slug: A\ntitle: t\ntype: x\ndescription: d"),
       {},
       {R"(invalid slug: "A")"},
       1},
      {"200 characters",
       block("slug: a\ntitle: t\ntype: user\ndescription: " + repeat_text(e_acute, 200)),
       {"a"},
       {},
       1},
      {"201 characters",
       block("slug: a\ntitle: t\ntype: user\ndescription: " + repeat_text(e_acute, 201)),
       {},
       {"description exceeds 200 characters"},
       1},
      {"blank body", block(kFront, "\n  \n\t"), {}, {"empty body"}, 1},
      {"front matter between two separators",
       block("---\n" + kFront),
       {},
       {"missing required field: slug"},
       1},
      {"an example inside another fenced block is not harvested",
       "```markdown\nLike this:\n" + block() + "```\n",
       {},
       {},
       0},
      {"a fence opened inside text lines",
       "text ```kavo-memory\n" + kFront + "\n---\nbody\n```\n",
       {},
       {},
       0},
  };
  for (const Case& c : cases) {
    const MemoryHarvestReport r = parse_memory_directives(c.reply);
    std::vector<std::string> slugs;
    for (const auto& d : r.directives) slugs.push_back(d.slug.text());
    EXPECT_EQ(slugs, c.slugs) << c.name;
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.found, c.found) << c.name;
  }
}

TEST(ParseMemoryDirectives, DirectiveTakesTrimmedValuesAndBody) {
  const std::string reply =
      "```kavo-memory\r\n"
      "description:  Deploys: the steps \r\n"
      "title:\tDeploy\xE2\x80\x83\r\n"
      "ignored line\r\n"
      "slug: deploy-steps\r\n"
      "type: reference\r\n"
      "---\r\n"
      "\r\n"
      "  # Steps\r\n"
      "1. make\r\n"
      "\r\n"
      "```\r\n";
  const MemoryHarvestReport r = parse_memory_directives(reply);
  ASSERT_EQ(r.directives.size(), 1u);
  EXPECT_EQ(r.directives[0], (MemoryHarvestDirective{*MemorySlug::create("deploy-steps"), "Deploy",
                                                     "Deploys: the steps", "# Steps\n1. make",
                                                     MemoryType::Reference}));
}

TEST(ParseMemoryDirectives, SameSlugTwiceGivesTwoDirectivesInOrder) {
  const MemoryHarvestReport r =
      parse_memory_directives(block(kFront, "first") + block(kFront, "second"));
  ASSERT_EQ(r.directives.size(), 2u);
  EXPECT_EQ(r.directives[0].body, "first");
  EXPECT_EQ(r.directives[1].body, "second");
}

TEST(ParseMemoryDirectives, AdversarialReplies) {
  // A million opening lines: one unclosed block, too large to parse.
  const MemoryHarvestReport unclosed =
      parse_memory_directives(repeat_text("```kavo-memory\n", 1'000'000));
  EXPECT_EQ(unclosed.found, 1u);
  const std::size_t inner = 999'999 * 14 + 999'998;
  EXPECT_EQ(unclosed.errors, (std::vector<std::string>{fmt::format(
                                 "block exceeds the max size of 8192 bytes ({} bytes)", inner)}));
  // Many small blocks: each past the third refused unread.
  const MemoryHarvestReport many =
      parse_memory_directives(repeat_text("```kavo-memory\n```\n", 100'000));
  EXPECT_EQ(many.found, 100'000u);
  EXPECT_EQ(many.errors.size(), 100'000u);
  EXPECT_EQ(many.errors[0], "missing '---' separator between frontmatter and body");
  EXPECT_EQ(many.errors.back(), skipped(100'000));
}

TEST(MemoryHarvestHelpers, RequiredAndParseType) {
  EXPECT_EQ(required(std::nullopt, "slug").error(), "missing required field: slug");
  EXPECT_EQ(required(" \t", "title").error(), "empty required field: title");
  EXPECT_EQ(required(" x ", "title"), "x");
  EXPECT_EQ(parse_type("project"), MemoryType::Project);
  EXPECT_EQ(parse_type(" user").error(), R"(invalid type: " user")");
  EXPECT_EQ(debug_quoted("\x7f\xC2\x85\xC3\xA9\xFF"), "\"\\u{7f}\\u{85}\xC3\xA9\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kavo::domain
