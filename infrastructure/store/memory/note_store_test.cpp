// The memory note store over a real project folder.
#include "infrastructure/store/memory/note_store.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/capture.hpp"
#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::store::memory {
namespace {

using domain::Memory;
using domain::MemoryError;
using domain::MemoryIndexEntry;
using domain::MemorySlug;
using domain::MemoryType;
using testing::slurp;
using testing::spit;
using testing::TempDir;

MemorySlug slug(std::string text) { return MemorySlug::create(std::move(text)).value(); }

Memory note(std::string s, std::string description, MemoryType type, std::string body) {
  return Memory::create({slug(std::move(s)), std::move(description), type}, std::move(body))
      .value();
}

TEST(ParseNote, TextToNoteOrExactMessage) {
  struct Case {
    std::string text;
    Result<Memory, std::string> out;
  };
  const Case cases[] = {
      {"---\nname: a-1\ndescription: d\nmetadata:\n  type: user\n---\nbody\n",
       note("a-1", "d", MemoryType::User, "body\n")},
      {"---\r\nname: a\r\ndescription:   spaced out  \r\nmetadata:\r\n\ttype: feedback\r\n---\r\n"
       "\nx",
       note("a", "spaced out", MemoryType::Feedback, "\nx")},
      {"---\nmetadata:\n  type: project\n\ndescription: d\nname: k\nname: b\n---\n  ",
       note("b", "d", MemoryType::Project, "  ")},
      {"---\nname: r\ndescription: a: b\nmetadata:\n  type: reference\n---\r\r\nbody",
       note("r", "a: b", MemoryType::Reference, "body")},
      {"---\nname: r\n---  \n---\nbody", std::unexpected("frontmatter line missing `:`")},
      {"---", std::unexpected("missing opening `---` fence")},
      {"--- \nname: a\n---\nb", std::unexpected("missing opening `---` fence")},
      {"\n---\nname: a\n---\nb", std::unexpected("missing opening `---` fence")},
      {"---\nname: a\ndescription: d\n", std::unexpected("missing closing `---` fence")},
      {"---\nname a\n---\nb", std::unexpected("frontmatter line missing `:`")},
      {"---\n  type: user\n---\nb", std::unexpected("unexpected indented frontmatter line")},
      {"---\nmetadata:\n  kind: user\n---\nb",
       std::unexpected("unexpected indented frontmatter line")},
      {"---\nmetadata:\nname: a\n  type: user\n---\nb",
       std::unexpected("unexpected indented frontmatter line")},
      {"---\ntype: user\n---\nb", std::unexpected("unknown frontmatter key")},
      {"---\nmetadata: x\n---\nb", std::unexpected("`metadata` must be a nested block")},
      {"---\ndescription: d\n---\nb", std::unexpected("missing `name`")},
      {"---\nname: Bad\n---\nb", std::unexpected("missing `description`")},
      {"---\nname: a\ndescription: d\n---\nb", std::unexpected("missing `metadata.type`")},
      {"---\nname: Bad\ndescription: d\nmetadata:\n  type: user\n---\nb",
       std::unexpected("`Bad` is not a valid kebab-case slug")},
      {"---\nname: a\ndescription: d\nmetadata:\n  type: User\n---\nb",
       std::unexpected("unknown `metadata.type` value")},
      {"---\nname: a\ndescription:  \nmetadata:\n  type: user\n---\nb",
       std::unexpected("field `memory.description` must not be empty")},
      {"---\nname: a\ndescription: d\nmetadata:\n  type: user\n---",
       std::unexpected("field `memory.body` must not be empty")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_note(c.text), c.out) << c.text;
}

TEST(ParseIndex, LinesToEntries) {
  const auto entry = [](std::string s, std::string title, std::string hook) {
    return MemoryIndexEntry{slug(std::move(s)), std::move(title), std::move(hook),
                            MemoryType::Reference};
  };
  struct Case {
    std::string line;
    std::vector<MemoryIndexEntry> out;
  };
  const Case cases[] = {
      {"- [t](a.md) \xE2\x80\x94 hook", {entry("a", "t", "hook")}},
      {"  - [ T x ](b)   \xE2\x80\x94   spaced hook  \r", {entry("b", " T x ", "spaced hook")}},
      {"- [t](c.md) plain", {entry("c", "t", "plain")}},
      {"- [t](c.md)\xE2\x80\x94\xE2\x80\x94 two", {entry("c", "t", "\xE2\x80\x94 two")}},
      {"- [t](c.md)", {entry("c", "t", "")}},
      // Lines that are, or end, almost as written.
      {"- [t](a.md) \xE2\x80\x94 h", {entry("a", "t", "h")}},
      {"- [t](a.md) \xE2\x80\x94 h \n", {entry("a", "t", "h")}},
      {"- [t](a.md) \xE2\x80\x94 h\r\n", {entry("a", "t", "h")}},
      {"- [t](a.md) \xE2\x80\x94  h\n", {entry("a", "t", "h")}},
      {"- [t](a.md) \xE2\x80\x94\th\n", {entry("a", "t", "h")}},
      {"- [t](a.md) \xE2\x80\x94 \r\n", {entry("a", "t", "")}},
      {"- [t](a.md) \xE2\x80\x94 \xC3\xA9\n", {entry("a", "t", "\xC3\xA9")}},
      {"- [t](.md) \xE2\x80\x94 h\n", {}},
      {"- [t](Bad.md) \xE2\x80\x94 h", {}},
      {"- [t] (a.md)", {}},
      {"- [t](a.md", {}},
      {"* [t](a.md) \xE2\x80\x94 h", {}},
      {"# Memory Index", {}},
      {"", {}},
      {"# Memory Index\n\n- [a](a.md) \xE2\x80\x94 one\nnoise\n- [b](b.md) \xE2\x80\x94 two",
       {entry("a", "a", "one"), entry("b", "b", "two")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_index(c.line).value().entries(), c.out) << c.line;
}

// The reader takes long lines sixteen bytes at a time: every place a link,
// a target's end or a multi-byte character can fall in such a run.
TEST(ParseIndex, LongLinesReadAsShortOnes) {
  const auto entry = [](std::string s, std::string title, std::string hook) {
    return MemoryIndexEntry{slug(std::move(s)), std::move(title), std::move(hook),
                            MemoryType::Reference};
  };
  for (std::size_t n = 0; n < 40; ++n) {
    const std::vector<MemoryIndexEntry> entries = {
        entry(std::string(n + 1, 'a'), std::string(n, 't'), std::string(n, 'h')),
        entry("b-" + std::string(n, '9'), "\xC3\xA9" + std::string(n, ' ') + "]x",
              std::string(n, 'h') + "\xE2\x80\x94" + "\xF0\x9F\x99\x82")};
    EXPECT_EQ(parse_index(render_index(entries)).value().entries(), entries) << n;
  }
  struct Case {
    std::string line;
    std::vector<MemoryIndexEntry> out;
  };
  const std::string pad(20, 'p');
  const Case cases[] = {
      {"\t - [" + pad + "](" + pad + ".md)\t\xE2\x80\x94 " + pad + " \r\n", {entry(pad, pad, pad)}},
      {"- [" + pad + "](" + pad + ".md.md) \xE2\x80\x94 h", {}},
      {"- [" + pad + "](" + pad + "_x) \xE2\x80\x94 h", {}},
      {"- [" + pad + "](" + pad + " \xE2\x80\x94 h)", {}},
      {"- [" + pad + "]\n(" + pad + ") \xE2\x80\x94 h", {}},
      {"- [" + pad + "](" + pad + "\n) \xE2\x80\x94 h", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_index(c.line).value().entries(), c.out) << c.line;
}

// The reader takes the text 64 bytes at a time and checks an entry's em
// dash apart from other characters: every place a line end, an em dash or
// another multi-byte character, whole or cut, can fall against a block's
// edge.
TEST(ParseIndex, BlockEdgesReadAsAnywhereElse) {
  const auto entry = [](std::string s, std::string title, std::string hook) {
    return MemoryIndexEntry{slug(std::move(s)), std::move(title), std::move(hook),
                            MemoryType::Reference};
  };
  const std::vector<MemoryIndexEntry> entries = {entry("a", "\xF0\x9F\x99\x82", "h\xC3\xA9"),
                                                 entry("b-1", "t", "")};
  for (std::size_t pad = 0; pad < 140; ++pad) {
    const std::string head = "#" + std::string(pad, 'x') + "\n";
    const std::string line = head + "- [t](a.md) ";
    EXPECT_EQ(parse_index(head + render_index(entries)).value().entries(), entries) << pad;
    const std::pair<std::string, std::size_t> bad[] = {
        {line + "\xE2\x80", line.size()},
        {line + "\xE2\x80\n", line.size()},
        {line + "\xE2\x80\x94\x80 h\n", line.size() + 3},
        {line + "\xE2\x80\x94 h\xF0\x9F\x99", line.size() + 5},
        {head + "\xE2\x80\x94\xE2\x80\x94\xE2\x80", head.size() + 6},
    };
    for (const auto& [text, at] : bad)
      EXPECT_EQ(parse_index(text).error(),
                "invalid utf-8 sequence from index " + std::to_string(at))
          << pad;
  }
}

TEST(ParseIndex, TextThatIsNotUtf8IsTheDecodingError) {
  const std::string pad(20, 'p');
  const std::pair<std::string, std::size_t> cases[] = {
      {"- [\xFF](a.md) \xE2\x80\x94 h\n", 3},
      {"- [" + pad + "\xC3](a.md) \xE2\x80\x94 h\n", 23},
      {"- [t](a.md) \xE2\x80\x94 " + pad + "\xE2\x80\n", 36},
      {"- [t](a\xFF.md) \xE2\x80\x94 h\n", 7},
      {"# Memory Index\n" + pad + "\xED\xA0\x80\n", 35},
      {"- [t](a.md) \xE2\x80\x94 h\n\xF4\x90\x80\x80", 18},
  };
  for (const auto& [text, at] : cases)
    EXPECT_EQ(parse_index(text).error(), "invalid utf-8 sequence from index " + std::to_string(at))
        << text;
}

struct MemoryStoreTest : ::testing::Test {
  TempDir dir;
  domain::ProjectPath root = domain::ProjectPath::create(dir.path() + "/").value();
  FsMemoryStore store{std::make_shared<LocalFileSystem>()};
  std::string folder = dir / ".kavoi/memory";
  std::string index() const { return slurp(folder + "/MEMORY.md"); }
};

TEST_F(MemoryStoreTest, SavedNotesAndIndexAreWrittenWholeAndReadBack) {
  const Memory a = note("alpha", "first fact", MemoryType::Project, "\nbody without end");
  const Memory b = note("beta", "second", MemoryType::User, "see [[alpha]] [[gone]] [[alpha]]\n");
  ASSERT_TRUE(store.save(root, a));
  EXPECT_EQ(index(), "# Memory Index\n\n- [alpha](alpha.md) \xE2\x80\x94 first fact\n");
  ASSERT_TRUE(store.save(root, b));
  EXPECT_EQ(slurp(folder + "/beta.md"),
            "---\nname: beta\ndescription: second\nmetadata:\n  type: user\n---\n"
            "see [[alpha]] [[gone]] [[alpha]]\n");
  EXPECT_EQ(store.get(root, slug("alpha")).value(), a);
  EXPECT_EQ(store.list(root).value(), (std::vector<Memory>{a, b}));
  EXPECT_EQ(store.resolve_links(root, slug("beta")).value(),
            (std::vector<domain::MemoryLink>{{slug("alpha")}, {slug("alpha")}}));

  const Memory a2 = note("alpha", "changed", MemoryType::Feedback, "new");
  ASSERT_TRUE(store.save(root, a2));
  EXPECT_EQ(index(),
            "# Memory Index\n\n- [alpha](alpha.md) \xE2\x80\x94 changed\n"
            "- [beta](beta.md) \xE2\x80\x94 second\n");
}

TEST_F(MemoryStoreTest, DescriptionWithALineBreakIsRefusedWritingNothing) {
  ASSERT_TRUE(store.save(root, note("kept", "fine", MemoryType::User, "b")));
  const std::string before = index();
  for (std::string description : {"two\nlines", "carriage\rreturn"}) {
    const auto saved = store.save(root, note("forged", description, MemoryType::User, "b"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "memory frontmatter error: `description` must be a single line");
  }
  EXPECT_FALSE(testing::exists(folder + "/forged.md"));
  EXPECT_EQ(index(), before);
  EXPECT_EQ(store.list(root).value().size(), 1u);
}

TEST_F(MemoryStoreTest, IndexRewriteDropsForeignLinesAndReplacesTheFirstDuplicate) {
  spit(folder + "/MEMORY.md",
       "# Memory Index\nsome prose\n- [old](dup)   \xE2\x80\x94   one  \n- [x](Bad.md) \xE2\x80\x94 "
       "h\n- [other](dup.md) \xE2\x80\x94 two\n");
  ASSERT_TRUE(store.save(root, note("dup", "new", MemoryType::User, "b")));
  EXPECT_EQ(index(),
            "# Memory Index\n\n- [dup](dup.md) \xE2\x80\x94 new\n"
            "- [other](dup.md) \xE2\x80\x94 two\n");
  ASSERT_TRUE(store.delete_(root, slug("dup")));
  EXPECT_EQ(index(), "# Memory Index\n");
  EXPECT_TRUE(testing::exists(folder + "/dup.md")) << "delete keeps the note file";
  EXPECT_TRUE(store.get(root, slug("dup")));
}

TEST_F(MemoryStoreTest, MissingThingsAndDamagedNotes) {
  EXPECT_TRUE(store.read_index(root).value().empty());
  EXPECT_FALSE(testing::exists(folder)) << "reading creates nothing";
  EXPECT_EQ(store.delete_(root, slug("none")).error(), MemoryError::NotFound{});
  EXPECT_FALSE(testing::exists(folder + "/MEMORY.md"));
  EXPECT_EQ(store.get(root, slug("none")).error(), MemoryError::NotFound{});

  // A note missing or damaged is left out of the list and named in the
  // log; the others are listed.
  spit(folder + "/MEMORY.md", "- [a](a.md) \xE2\x80\x94 h\n- [b](b.md) \xE2\x80\x94 h\n");
  spit(folder + "/a.md", "---\nname: a\ndescription: d\nmetadata:\n  type: user\n---\nx");
  for (const auto& [b, why] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "memory not found"},
           {"no fence", "memory frontmatter error: missing opening `---` fence"}}) {
    if (b) spit(folder + "/b.md", *b);
    diag::Capture capture(diag::Capture::Echo::kOff);
    const auto listed = store.list(root);
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u) << why;
    EXPECT_EQ(listed->front().frontmatter.name, slug("a"));
    EXPECT_EQ(capture.diag_lines(),
              std::vector<std::string>{
                  fmt::format("[memory] {}/b.md left out of the list: {}", folder, why)});
  }
  EXPECT_EQ(store.get(root, slug("b")).error().message(),
            "memory frontmatter error: missing opening `---` fence");
  EXPECT_EQ(slurp(folder + "/b.md"), "no fence");

  spit(folder + "/MEMORY.md", "- [a](a.md) \xFF\n");
  const auto bad = store.read_index(root);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("memory io failed: ")) << bad.error().message();
}

}  // namespace
}  // namespace kavo::infrastructure::store::memory
