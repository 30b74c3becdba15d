#include "application/memory/usecases.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "application/testing/recording_event_bus.hpp"
#include "domain/events.hpp"
#include "domain/memory/index.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/ports/memory_store.hpp"

namespace kavo::application {
namespace {

using domain::DomainEvent;
using domain::Memory;
using domain::MemorySlug;
using domain::MemoryType;

MemorySlug slug(std::string s) { return *MemorySlug::create(std::move(s)); }

// A memory store in memory, by the port's rules: an index in save order,
// a note replaced where it stands, links kept when the index lists them.
// As MEMORY.md, the index keeps no type: every row reads `reference`.
class OrderedMemoryStore final : public domain::MemoryStore {
 public:
  using R = Result<void, domain::MemoryError>;
  Result<std::vector<Memory>, domain::MemoryError> list(const domain::ProjectPath&) override {
    std::vector<Memory> out;
    for (const auto& e : index_) {
      // As the store: a note that cannot be read is left out.
      auto it = notes_.find(e.slug.text());
      if (it != notes_.end()) out.push_back(it->second);
    }
    return out;
  }
  Result<Memory, domain::MemoryError> get(const domain::ProjectPath&,
                                          const MemorySlug& s) override {
    ++gets;
    auto it = notes_.find(s.text());
    if (it == notes_.end()) return std::unexpected(domain::MemoryError::NotFound{});
    return it->second;
  }
  R save(const domain::ProjectPath&, const Memory& m) override {
    if (fail_save) return std::unexpected(*std::exchange(fail_save, std::nullopt));
    notes_.insert_or_assign(m.frontmatter.name.text(), m);
    domain::MemoryIndexEntry row = m.index_entry();
    row.type = MemoryType::Reference;
    auto it = std::find_if(index_.begin(), index_.end(),
                           [&](const auto& e) { return e.slug == row.slug; });
    if (it == index_.end())
      index_.push_back(std::move(row));
    else
      *it = std::move(row);
    ++saves;
    return {};
  }
  R delete_(const domain::ProjectPath&, const MemorySlug& s) override {
    if (std::erase_if(index_, [&](const auto& e) { return e.slug == s; }) == 0)
      return std::unexpected(domain::MemoryError::NotFound{});
    return {};
  }
  Result<domain::MemoryIndex, domain::MemoryError> read_index(const domain::ProjectPath&) override {
    return domain::MemoryIndex::of(index_);
  }
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath& root, const MemorySlug& s) override {
    const Memory m = KAVO_TRY(get(root, s));
    std::vector<domain::MemoryLink> out;
    for (const auto& l : m.outgoing_links())
      if (std::any_of(index_.begin(), index_.end(),
                      [&](const auto& e) { return e.slug == l.slug; }))
        out.push_back(l);
    return out;
  }
  void drop_note(const std::string& s) { notes_.erase(s); }
  // A second row for the slug, as an agent may write one.
  void repeat_row(const std::string& s) {
    auto it = std::find_if(index_.begin(), index_.end(),
                           [&](const auto& e) { return e.slug.text() == s; });
    index_.push_back(*it);
  }

  std::optional<domain::MemoryError> fail_save;
  int saves = 0;
  int gets = 0;

 private:
  std::map<std::string, Memory> notes_;
  std::vector<domain::MemoryIndexEntry> index_;
};

struct FakeRecall final : domain::MemoryRecall {
  int calls = 0;
  Result<domain::MemoryIndex, domain::MemoryError> recall(const domain::ProjectPath&,
                                                          const domain::RecallQuery&) override {
    ++calls;
    const std::vector<domain::MemoryIndexEntry> entries{{slug("a"), "a", "h", MemoryType::User}};
    return domain::MemoryIndex::of(entries);
  }
};

struct Memories : ::testing::Test {
  std::shared_ptr<OrderedMemoryStore> store = std::make_shared<OrderedMemoryStore>();
  std::shared_ptr<testing::RecordingEventBus> bus = std::make_shared<testing::RecordingEventBus>();
  domain::ProjectPath root = *domain::ProjectPath::create("/p");

  AppResult<Memory> create(std::string name, std::string description, std::string content) {
    return CreateMemory({store, bus})
        .execute({root, std::move(name), std::move(description), std::move(content),
                  MemoryType::Project});
  }
};

TEST_F(Memories, Create) {
  struct Case {
    std::string name, description, content;
    std::string error;
  };
  const Case cases[] = {
      {"a--b", "d", "body", ""},
      {"-x", "d", "   ", ""},
      {"x-", "d", "b", ""},
      {"Has Caps", "", "", "invalid input: `Has Caps` is not a valid kebab-case slug"},
      {"", "d", "b", "invalid input: `` is not a valid kebab-case slug"},
      {"ok", "   ", "b", "invalid input: field `memory.description` must not be empty"},
      {"ok", "d", "", "invalid input: field `memory.body` must not be empty"},
  };
  for (const auto& c : cases) {
    const auto r = create(c.name, c.description, c.content);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->body, c.content);
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  EXPECT_EQ(store->saves, 3);
  ASSERT_TRUE(create("a--b", "again", "replaced"));
  EXPECT_EQ(ListMemories({store}).execute(root)->size(), 3u);
  EXPECT_EQ(GetMemory({store}).execute({root, slug("a--b")})->body, "replaced");
  EXPECT_EQ(bus->take(),
            (std::vector<DomainEvent>{
                DomainEvent::MemorySaved{slug("a--b")}, DomainEvent::MemorySaved{slug("-x")},
                DomainEvent::MemorySaved{slug("x-")}, DomainEvent::MemorySaved{slug("a--b")}}));
  store->fail_save = domain::MemoryError::Io{"disk"};
  EXPECT_EQ(create("z", "d", "b").error().message(), "store error: memory io failed: disk");
  EXPECT_TRUE(bus->take().empty());
}

TEST_F(Memories, UpdateDeleteAndRead) {
  ASSERT_TRUE(
      UpdateMemory({store, bus})
          .execute({root, slug("new"), "d", "[[a]] [[zz]] [[b]] [[a]] [[No]]", MemoryType::User}));
  ASSERT_TRUE(create("a", "d", "x"));
  ASSERT_TRUE(create("b", "d", "x"));
  EXPECT_EQ(*ResolveMemoryLinks({store}).execute({root, slug("new")}),
            (std::vector<MemorySlug>{slug("a"), slug("b"), slug("a")}));
  EXPECT_EQ(ReadMemoryIndex({store}).execute(root)->front().slug, slug("new"));
  (void)bus->take();
  EXPECT_EQ(DeleteMemory({store, bus}).execute({root, slug("none")}).error().message(),
            "not found: memory note");
  ASSERT_TRUE(DeleteMemory({store, bus}).execute({root, slug("a")}));
  EXPECT_EQ(bus->take(), std::vector<DomainEvent>{DomainEvent::MemoryDeleted{slug("a")}});
  EXPECT_EQ(*ResolveMemoryLinks({store}).execute({root, slug("new")}),
            std::vector<MemorySlug>{slug("b")});
  store->drop_note("b");
  const auto listed = ListMemories({store}).execute(root);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().frontmatter.name, slug("new"));
}

// The panel's badge and its editor's first type come from the index.
TEST_F(Memories, TheIndexCarriesEachNotesOwnType) {
  for (const auto& [name, type] :
       std::vector<std::pair<std::string, MemoryType>>{{"u", MemoryType::User},
                                                       {"f", MemoryType::Feedback},
                                                       {"gone", MemoryType::Project},
                                                       {"r", MemoryType::Reference}})
    ASSERT_TRUE(UpdateMemory({store, bus}).execute({root, slug(name), "hook " + name, "b", type}));
  store->drop_note("gone");
  store->repeat_row("f");
  const auto index = ReadMemoryIndex({store}).execute(root);
  ASSERT_TRUE(index);
  const auto row = [&](std::string s, std::string hook, MemoryType type) {
    return domain::MemoryIndexEntry{slug(s), s, std::move(hook), type};
  };
  // The row of a note that does not load stays, as the index reads it.
  EXPECT_EQ(
      *index,
      (std::vector<domain::MemoryIndexEntry>{
          row("u", "hook u", MemoryType::User), row("f", "hook f", MemoryType::Feedback),
          row("gone", "hook gone", MemoryType::Reference),
          row("r", "hook r", MemoryType::Reference), row("f", "hook f", MemoryType::Feedback)}));
  EXPECT_EQ(store->gets, 4) << "a slug listed twice is read once";
}

TEST_F(Memories, Recall) {
  auto recall = std::make_shared<FakeRecall>();
  EXPECT_TRUE(RecallMemory({recall}).execute({root, "q", 0})->empty());
  EXPECT_EQ(recall->calls, 0);
  EXPECT_EQ(RecallMemory({recall}).execute({root, "q", 10})->size(), 1u);
}

}  // namespace
}  // namespace kavo::application
