#include "infrastructure/sprints/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::AgentId;
using kavo::domain::IssueActorAgent;
using kavo::domain::IssueActorUser;
using kavo::domain::ProjectPath;
using kavo::domain::Sprint;
using kavo::domain::SprintId;
using kavo::domain::SprintStatus;
using kavo::domain::SprintStoreError;
using namespace kavo::infrastructure::sprints;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

SprintId sprint_id(int n) {
  return SprintId::from_uuid(*Uuid::parse(fmt::format("5b000000-0000-4000-8000-{:012}", n)));
}

Sprint sprint(int n, std::uint32_t order, std::string name = "Alpha") {
  return Sprint{sprint_id(n),
                order,
                std::move(name),
                SprintStatus::Planned,
                IssueActorUser{},
                IssueActorUser{},
                1000,
                1000,
                1};
}

class SprintStoreTest : public testing::Test {
 protected:
  std::string sprints() const { return tmp.path() + "/.kavoi/sprints"; }
  std::string doc(int n) const { return sprints() + "/" + sprint_id(n).to_string() + "/sprint.md"; }
  std::vector<SprintId> listed() {
    std::vector<SprintId> out;
    const auto entries = store.list(root).value();
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }

  TempDir tmp;
  ProjectPath root = ProjectPath::create(tmp.path()).value();
  FsSprintStore store;
};

TEST_F(SprintStoreTest, DocumentAndIndexAreWrittenByteForByte) {
  Sprint s = sprint(1, 2, "Say \"hi\": ---\nnow");
  s.updated_by =
      IssueActorAgent{AgentId::from_uuid(*Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001"))};
  s.status = SprintStatus::Active;
  ASSERT_TRUE(store.create(root, s));
  EXPECT_EQ(
      slurp(doc(1)),
      "---\nid: \"5b000000-0000-4000-8000-000000000001\"\norder: 2\nname: \"Say \\\"hi\\\": "
      "---\\nnow\"\nstatus: \"active\"\ncreatedBy: {\"kind\":\"user\"}\nupdatedBy: "
      "{\"kind\":\"agent\",\"agent_id\":\"aaaaaaaa-0000-4000-8000-000000000001\"}\ncreatedAt: "
      "1000\nupdatedAt: 1000\nversion: 1\n---\n");
  EXPECT_EQ(slurp(sprints() + "/index.json"), R"({
  "version": 1,
  "sprints": [
    {
      "id": "5b000000-0000-4000-8000-000000000001",
      "path": "5b000000-0000-4000-8000-000000000001",
      "order": 2,
      "name": "Say \"hi\": ---\nnow",
      "status": "active",
      "updatedAt": 1000,
      "version": 1
    }
  ]
})");
  EXPECT_EQ(store.get(root, sprint_id(1)).value(), s);
  EXPECT_FALSE(exists(sprints() + "/mutation.lock"));
}

TEST(SprintDocuments, DamagedDocumentsAreRefused) {
  const std::string good = render_sprint_doc(sprint(1, 1));
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  ASSERT_TRUE(parse_sprint_doc(crlf));
  const std::pair<std::string, const char*> cases[] = {
      {"id: 1\n---\n", "missing opening frontmatter fence"},
      {with("\n---\n", "\n"), "missing closing frontmatter fence"},
      {with("order: 1\n", ""), "missing frontmatter key `order`"},
      {with("order: 1", "order: 0"), "sprint order must be greater than zero"},
      {with("order: 1", "order: 4294967296"), "number too large to fit in target type"},
      {with("version: 1", "version: 0"), "sprint version must be greater than zero"},
      {with("createdAt: 1000", "createdAt: \"1000\""), "invalid digit found in string"},
      {with("createdAt: 1000", "createdAt:"), "cannot parse integer from empty string"},
      {with("name: \"Alpha\"", "name \"Alpha\""), "frontmatter line missing ':'"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_sprint_doc(text);
    ASSERT_FALSE(parsed) << message;
    EXPECT_EQ(parsed.error().message(), std::string("sprint invalid: ") + message);
  }
  auto bad_id = parse_sprint_doc(with("5b000000-0000-4000-8000-000000000001", "nope"));
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().message().starts_with("sprint invalid: "));
}

TEST_F(SprintStoreTest, ListingRebuildsInOrderAndSkipsWhatIsNotASprint) {
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(exists(sprints()));
  ASSERT_TRUE(store.create(root, sprint(1, 3)));
  ASSERT_TRUE(store.create(root, sprint(2, 1)));
  ASSERT_TRUE(store.create(root, sprint(3, 2)));
  // A copy under another spelling of the id, a broken document, a stray folder.
  std::string upper = sprint_id(1).to_string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::filesystem::copy(sprints() + "/" + sprint_id(1).to_string(), sprints() + "/" + upper);
  spit(doc(4), render_sprint_doc(sprint(4, 1)).replace(0, 3, "--"));
  std::filesystem::create_directories(sprints() + "/notes");
  std::filesystem::remove(sprints() + "/index.json");
  EXPECT_EQ(listed(), (std::vector{sprint_id(2), sprint_id(3), sprint_id(1)}));
  EXPECT_FALSE(exists(sprints() + "/index.json"));
  EXPECT_EQ(store.get(root, sprint_id(4)).error().message(),
            "sprint invalid: missing opening frontmatter fence");

  spit(sprints() + "/index.json", "{\"version\": 1}");
  auto damaged = store.list(root);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message().starts_with("sprint store failed: "));
}

TEST_F(SprintStoreTest, ADocumentThatIsNotUtf8IsAStoreFailureAndLeftOutOfTheIndex) {
  ASSERT_TRUE(store.create(root, sprint(1, 1)));
  ASSERT_TRUE(store.create(root, sprint(2, 2)));
  std::string bad = slurp(doc(1));
  bad.replace(bad.find("Alpha"), 5, "Al\xffha");
  spit(doc(1), bad);
  const auto loaded = store.get(root, sprint_id(1));
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(std::holds_alternative<SprintStoreError::Store>(loaded.error().value))
      << loaded.error().message();
  EXPECT_NE(loaded.error().message().find("invalid utf-8 sequence"), std::string::npos);
  std::filesystem::remove(sprints() + "/index.json");
  EXPECT_EQ(listed(), std::vector{sprint_id(2)});
}

TEST_F(SprintStoreTest, AProjectThatCanOnlyBeReadListsAndWritesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  ASSERT_TRUE(store.create(root, sprint(1, 2)));
  ASSERT_TRUE(store.create(root, sprint(2, 1)));
  std::filesystem::remove(sprints() + "/index.json");
  const auto read_only = [&](bool on) {
    for (const auto& dir : {tmp.path(), tmp.path() + "/.kavoi", sprints()})
      ASSERT_EQ(::chmod(dir.c_str(), on ? 0555 : 0755), 0);
  };
  read_only(true);
  EXPECT_EQ(listed(), (std::vector{sprint_id(2), sprint_id(1)}));
  EXPECT_FALSE(exists(sprints() + "/index.json"));
  read_only(false);
}

TEST_F(SprintStoreTest, MutationsCheckWhatIsStoredAndReleaseTheLock) {
  ASSERT_TRUE(store.create(root, sprint(1, 1)));
  const std::string before = slurp(doc(1));
  EXPECT_EQ(store.create(root, sprint(1, 1)).error().message(),
            "sprint invalid: sprint 5b000000-0000-4000-8000-000000000001 already exists");
  Sprint zero = sprint(2, 0);
  zero.version = 0;
  EXPECT_EQ(store.create(root, zero).error().message(),
            "sprint invalid: sprint order must be greater than zero");
  Sprint next = sprint(1, 1, "Beta");
  next.version = 2;
  EXPECT_EQ(store.update(root, next, 3).error().message(),
            "sprint version conflict: expected 3, actual 1");
  EXPECT_EQ(store.update(root, sprint(9, 1), 1).error().message(), "sprint not found");
  EXPECT_EQ(store.delete_(root, sprint_id(9)).error().message(), "sprint not found");
  EXPECT_EQ(slurp(doc(1)), before);
  EXPECT_FALSE(exists(sprints() + "/mutation.lock"));
  {
    auto held = kavo::infrastructure::issues::acquire_lock(sprints() + "/mutation.lock", "other");
    ASSERT_TRUE(held);
    EXPECT_EQ(store.update(root, next, 1).error().message(),
              "sprint store failed: sprint mutation lock timed out");
  }
  ASSERT_TRUE(store.update(root, next, 1));
  ASSERT_TRUE(store.delete_(root, sprint_id(1)));
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(exists(sprints() + "/mutation.lock"));
}

TEST_F(SprintStoreTest, ConcurrentUpdatesOfOneVersionGiveOneSuccess) {
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(store.create(root, sprint(n, n)));
  for (std::uint64_t round = 1; round <= 5; ++round) {
    std::atomic<int> ok = 0, conflicts = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        Sprint next = sprint(1 + t % 3, static_cast<std::uint32_t>(1 + t % 3),
                             fmt::format("round {} by {}", round, t));
        next.version = round + 1;
        // A loaded machine can keep the lock busy past its fifty tries; a
        // caller then tries again, and the version decides as before.
        auto r = store.update(root, next, round);
        while (!r && std::holds_alternative<SprintStoreError::Store>(r.error().value) &&
               r.error().message().ends_with("lock timed out"))
          r = store.update(root, next, round);
        if (r)
          ++ok;
        else if (std::holds_alternative<SprintStoreError::VersionConflict>(r.error().value))
          ++conflicts;
      });
    for (auto& th : threads) th.join();
    // Each sprint is named by two threads: one wins it.
    EXPECT_EQ(ok, 3);
    EXPECT_EQ(conflicts, 3);
  }
  const auto entries = store.list(root).value();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.version, 6u);
    EXPECT_EQ(store.get(root, e.id)->name, e.name);
  }
}

}  // namespace
