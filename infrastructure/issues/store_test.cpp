#include "infrastructure/issues/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/issues/files.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace {

using kavo::Uuid;
using kavo::domain::AgentId;
using kavo::domain::AgentIssueRef;
using kavo::domain::AgentIssueRole;
using kavo::domain::Issue;
using kavo::domain::IssueActorAgent;
using kavo::domain::IssueActorUser;
using kavo::domain::IssueId;
using kavo::domain::IssueLink;
using kavo::domain::IssueLinkKind;
using kavo::domain::IssueListFilter;
using kavo::domain::IssuePriority;
using kavo::domain::IssueRef;
using kavo::domain::IssueStatus;
using kavo::domain::ProjectPath;
using kavo::domain::SprintId;
using namespace kavo::infrastructure::issues;
using kavo::infrastructure::testing::exists;
using kavo::infrastructure::testing::slurp;
using kavo::infrastructure::testing::spit;
using kavo::infrastructure::testing::TempDir;

template <class Id>
Id id_of(const char* text) {
  return Id::from_uuid(*Uuid::parse(text));
}

const AgentId kAgent = id_of<AgentId>("aaaaaaaa-0000-4000-8000-000000000001");

Issue ticket(std::uint64_t number, std::string title = "Fix login") {
  return *Issue::create(
      id_of<IssueId>(fmt::format("00000000-0000-4000-8000-{:012}", number).c_str()), number,
      std::move(title), "desc", IssueStatus::Open, IssuePriority::Medium, "", {}, {},
      IssueActorUser{}, 1000);
}

void set_age(const std::string& path, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class IssueStoreTest : public testing::Test {
 protected:
  std::string tickets() const { return tmp.path() + "/.kavoi/tickets"; }
  std::string doc(std::uint64_t n, const char* name = "issue.md") const {
    return fmt::format("{}/{}/{}", tickets(), n, name);
  }
  std::vector<std::uint64_t> listed(IssueListFilter filter = {}) {
    std::vector<std::uint64_t> out;
    const auto rows = store.list(root, std::move(filter)).value();
    for (const auto& row : rows) out.push_back(row.issue_ref.number());
    return out;
  }

  TempDir tmp;
  ProjectPath root = ProjectPath::create(tmp.path()).value();
  FsIssueStore store;
};

TEST_F(IssueStoreTest, DocumentsAndIndexAreWrittenByteForByte) {
  Issue t = ticket(7, "Say \"hi\"\nthen go");
  t.sprint = id_of<SprintId>("bbbbbbbb-0000-4000-8000-000000000002");
  t.links = {IssueLink{IssueRef(3), IssueLinkKind::Blocks}};
  t.agent_refs = {AgentIssueRef{kAgent, AgentIssueRole::Assigned},
                  AgentIssueRef{kAgent, AgentIssueRole::Reviewer}};
  t.updated_by = IssueActorAgent{kAgent};
  t.updated_at = 2000;
  t.carnet = "notes";
  ASSERT_TRUE(store.create(root, t));
  EXPECT_EQ(
      slurp(doc(7)),
      "---\n"
      "id: \"00000000-0000-4000-8000-000000000007\"\n"
      "number: 7\n"
      "title: \"Say \\\"hi\\\"\\nthen go\"\n"
      "status: \"open\"\n"
      "priority: \"medium\"\n"
      "sprint: \"bbbbbbbb-0000-4000-8000-000000000002\"\n"
      "links: [{\"target\":\"#3\",\"kind\":\"blocks\"}]\n"
      "agentRefs: [{\"agentId\":\"aaaaaaaa-0000-4000-8000-000000000001\",\"role\":"
      "\"assigned\"},{\"agentId\":\"aaaaaaaa-0000-4000-8000-000000000001\",\"role\":"
      "\"reviewer\"}]\n"
      "createdBy: {\"kind\":\"user\"}\n"
      "updatedBy: {\"kind\":\"agent\",\"agent_id\":\"aaaaaaaa-0000-4000-8000-000000000001\"}\n"
      "createdAt: 1000\n"
      "updatedAt: 2000\n"
      "version: 1\n"
      "---\n"
      "desc");
  EXPECT_EQ(slurp(doc(7, "carnet.md")),
            "---\nissueRef: \"#7\"\nversion: 1\nupdatedBy: "
            "{\"kind\":\"agent\",\"agent_id\":\"aaaaaaaa-0000-4000-8000-000000000001\"}\n"
            "updatedAt: 2000\n---\nnotes");
  EXPECT_EQ(slurp(tickets() + "/index.json"), R"({
  "version": 1,
  "issues": [
    {
      "issueRef": "#7",
      "path": "7",
      "title": "Say \"hi\"\nthen go",
      "status": "open",
      "priority": "medium",
      "sprint": "bbbbbbbb-0000-4000-8000-000000000002",
      "assignedAgentIds": [
        "aaaaaaaa-0000-4000-8000-000000000001"
      ],
      "updatedAt": 2000
    }
  ]
})");
  EXPECT_FALSE(exists(tickets() + "/mutation.lock"));
  EXPECT_EQ(store.get_by_ref(root, IssueRef(7)).value(), t);
}

TEST(IssueDocuments, RenderThenParseRoundTrips) {
  struct Case {
    const char* name;
    std::string title, description, carnet;
  };
  const Case cases[] = {
      {"fence lines in bodies", "---", "---\nnot a fence\n---\n", "\n\n---"},
      {"no final line feed", "t", "last line", "x"},
      {"blank leading lines and unicode", "été \"quoted\"\nnext", "\n\nbody\r\n", ""},
  };
  for (const Case& c : cases) {
    Issue t = ticket(4, c.title);
    t.description = c.description;
    t.carnet = c.carnet;
    auto parsed = parse_issue_doc(render_issue_doc(t));
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    auto carnet = parse_carnet_doc(render_carnet_doc(t));
    ASSERT_TRUE(carnet) << c.name;
    parsed->carnet = carnet->text;
    EXPECT_EQ(*parsed, t) << c.name;
  }
  // An editor's CR LF: fences and keys lose their CR, the body keeps its own.
  Issue t = ticket(4);
  std::string crlf;
  for (char ch : render_issue_doc(t) + "\nmore")
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  auto parsed = parse_issue_doc(crlf);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->title, "Fix login");
  EXPECT_EQ(parsed->description, "desc\r\nmore");
}

TEST(IssueDocuments, DamagedDocumentsAreRefused) {
  const std::string good = render_issue_doc(ticket(4));
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "missing opening frontmatter fence"},
      {"--- \nid: 1\n---\n", "missing opening frontmatter fence"},
      {"---\nid: \"x\"\n --- \nbody", "missing closing frontmatter fence"},
      {with("number: 4\n", "number: 4\njunk\n"), "frontmatter line missing ':'"},
      {with("title: \"Fix login\"\n", ""), "missing frontmatter key `title`"},
      {with("number: 4", "number: 0"), "issue number must be greater than zero"},
      {with("version: 1", "version: 0"), "issue version must be greater than zero"},
      {with("number: 4", "number: \"4\""), "invalid digit found in string"},
      {with("number: 4", "number: -4"), "invalid digit found in string"},
      {with("number: 4", "number: "), "cannot parse integer from empty string"},
      {with("createdAt: 1000", "createdAt: 18446744073709551616"),
       "number too large to fit in target type"},
      {with("title: \"Fix login\"", "title: \"  \""), "issue title cannot be empty"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_issue_doc(c.text);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), std::string("issue invalid: ") + c.message);
  }
  // Messages of other readers are passed on whole.
  for (const auto& text : {with("id: \"00000000-0000-4000-8000-000000000004\"", "id: \"nope\""),
                           with("title: \"Fix login\"", "title: Fix")}) {
    auto parsed = parse_issue_doc(text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().message().starts_with("issue invalid: ")) << text;
  }
  const std::string carnet = render_carnet_doc(ticket(4));
  const Case carnets[] = {
      {"issueRef: \"#4\"\n", "missing opening frontmatter fence"},
      {std::string(carnet).replace(carnet.find("\"#4\""), 4, "\"4\""),
       "invalid issue reference: 4"},
      {std::string(carnet).replace(carnet.find("\"#4\""), 4, "\"#0\""),
       "issue number must be greater than zero"},
      {std::string(carnet).replace(carnet.find("version: 1"), 10, "version: 0"),
       "issue version must be greater than zero"},
  };
  for (const Case& c : carnets) {
    auto parsed = parse_carnet_doc(c.text);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), std::string("issue invalid: ") + c.message);
  }
}

TEST_F(IssueStoreTest, ListingFiltersSearchesAndSkipsStrayFolders) {
  for (std::uint64_t n : {3, 10, 2}) {
    Issue t = ticket(n, n == 10 ? "LOGIN page" : "other");
    if (n == 3) t.carnet = "mentions login";
    if (n == 2) t.status = IssueStatus::Closed;
    ASSERT_TRUE(store.create(root, t));
  }
  // A folder spelled with a leading zero and a copied folder: each ticket
  // is listed once, under its own folder.
  std::filesystem::copy(tickets() + "/3", tickets() + "/003");
  std::filesystem::copy(tickets() + "/3", tickets() + "/11");
  const std::string third = slurp(doc(3));
  EXPECT_EQ(store.write_carnet(root, IssueRef(11), "x", IssueActorUser{}, 1, 1).error().message(),
            "issue invalid: issue #3 is stored in the folder of #11");
  EXPECT_EQ(slurp(doc(3)), third);
  std::filesystem::create_directories(tickets() + "/notes");
  spit(doc(12), "---\nbroken");
  std::filesystem::remove(tickets() + "/index.json");
  EXPECT_EQ(listed(), (std::vector<std::uint64_t>{2, 3, 10}));

  IssueListFilter open;
  open.statuses = {IssueStatus::Open};
  EXPECT_EQ(listed(open), (std::vector<std::uint64_t>{3, 10}));
  IssueListFilter search;
  search.search = " login ";
  EXPECT_EQ(listed(search), (std::vector<std::uint64_t>{3, 10}));
  search.search = "#10";
  EXPECT_EQ(listed(search), std::vector<std::uint64_t>{10});
  search.search = "ÉTÉ";
  EXPECT_TRUE(listed(search).empty());
  EXPECT_EQ(store.get_by_ref(root, IssueRef(12)).error().message(),
            "issue invalid: missing closing frontmatter fence");

  spit(tickets() + "/index.json", "{}");
  const auto damaged = store.list(root, {});
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message().starts_with("issue store failed: "));
  EXPECT_EQ(slurp(tickets() + "/index.json"), "{}");
}

TEST_F(IssueStoreTest, BytesThatAreNotUtf8AreAStoreFailure) {
  ASSERT_TRUE(store.create(root, ticket(1)));
  ASSERT_TRUE(store.create(root, ticket(2)));
  const std::string text = slurp(doc(1));
  const struct {
    std::string from, to;
    const char* file;
  } cases[] = {
      {"desc", "d\xffsc", "issue.md"},
      {"Fix login", "Fix \xc3(login", "issue.md"},
      {"---\n", "---\n\xed\xa0\x80", "carnet.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string bad = c.file == std::string("issue.md") ? text : slurp(doc(1, c.file));
    bad.replace(bad.rfind(c.from), c.from.size(), c.to);
    spit(doc(1, c.file), bad);
    const auto loaded = store.get_by_ref(root, IssueRef(1));
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(std::holds_alternative<kavo::domain::IssueStoreError::Store>(loaded.error().value))
        << loaded.error().message();
    EXPECT_NE(loaded.error().message().find("invalid utf-8 sequence"), std::string::npos);
    ASSERT_TRUE(store.delete_(root, IssueRef(1)));
    ASSERT_TRUE(store.create(root, ticket(1)));
  }
  spit(doc(1), text.substr(0, text.rfind("desc")) + "\xff");
  std::filesystem::remove(tickets() + "/index.json");
  EXPECT_EQ(listed(), std::vector<std::uint64_t>{2});
}

TEST_F(IssueStoreTest, AProjectThatCanOnlyBeReadListsAndWritesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  ASSERT_TRUE(store.create(root, ticket(1)));
  ASSERT_TRUE(store.create(root, ticket(2, "Other")));
  std::filesystem::remove(tickets() + "/index.json");
  const auto read_only = [&](bool on) {
    for (const auto& dir : {tmp.path(), tmp.path() + "/.kavoi", tickets()})
      ASSERT_EQ(::chmod(dir.c_str(), on ? 0555 : 0755), 0);
  };
  read_only(true);
  EXPECT_EQ(listed(), (std::vector<std::uint64_t>{1, 2}));
  IssueListFilter search;
  search.search = "other";
  EXPECT_EQ(listed(search), std::vector<std::uint64_t>{2});
  EXPECT_FALSE(exists(tickets() + "/index.json"));
  EXPECT_FALSE(exists(tickets() + "/mutation.lock"));
  read_only(false);

  // A project without tickets lists none and gains no folder.
  TempDir bare;
  EXPECT_TRUE(store.list(ProjectPath::create(bare.path()).value(), {}).value().empty());
  EXPECT_FALSE(exists(bare.path() + "/.kavoi"));
}

TEST(IssueSearchRef, Table) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"#12", 12},
      {"12", 12},
      {"  #12 ", 12},
      {"#0", std::nullopt},
      {"12a", std::nullopt},
      {"#-3", std::nullopt},
      {"##12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(parse_issue_search_ref(text), number) << text;
}

TEST_F(IssueStoreTest, MutationsCheckWhatIsStoredAndAlwaysReleaseTheLock) {
  ASSERT_TRUE(store.create(root, ticket(1)));
  const std::string before = slurp(doc(1));
  const auto lock_gone = [&] { return !exists(tickets() + "/mutation.lock"); };

  EXPECT_EQ(store.create(root, ticket(1)).error().message(),
            "issue invalid: issue #1 already exists");
  EXPECT_TRUE(lock_gone());
  Issue next = ticket(1);
  next.version = 2;
  EXPECT_EQ(store.update(root, next, 5).error().message(),
            "issue version conflict: expected 5, actual 1");
  EXPECT_TRUE(lock_gone());
  Issue blank = next;
  blank.title = " ";
  EXPECT_EQ(store.update(root, blank, 1).error().message(),
            "issue invalid: issue title cannot be empty");
  EXPECT_EQ(store.update(root, ticket(9), 1).error().message(), "issue not found");
  EXPECT_EQ(store.delete_(root, IssueRef(9)).error().message(), "issue not found");
  EXPECT_EQ(slurp(doc(1)), before);
  EXPECT_TRUE(lock_gone());

  auto carnet = store.write_carnet(root, IssueRef(1), "plan", IssueActorAgent{kAgent}, 5000, 1);
  ASSERT_TRUE(carnet) << carnet.error().message();
  EXPECT_EQ(carnet->version, 2u);
  EXPECT_EQ(carnet->updated_at, 5000u);
  EXPECT_EQ(carnet->text, "plan");
  EXPECT_EQ(store.get_by_ref(root, IssueRef(1))->version, 2u);
  EXPECT_EQ(store.write_carnet(root, IssueRef(1), "x", IssueActorUser{}, 6000, 1).error().message(),
            "issue version conflict: expected 1, actual 2");
  EXPECT_TRUE(lock_gone());

  std::filesystem::remove(doc(1, "carnet.md"));
  EXPECT_EQ(store.read_carnet(root, IssueRef(1)).error().message(), "issue not found");
  EXPECT_EQ(store.get_by_ref(root, IssueRef(1))->carnet, "");
  ASSERT_TRUE(store.delete_(root, IssueRef(1)));
  EXPECT_FALSE(exists(tickets() + "/1"));
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(lock_gone());
}

TEST_F(IssueStoreTest, ABusyLockTimesOutAndALockOfADeadProcessIsBroken) {
  ASSERT_TRUE(store.create(root, ticket(1)));
  {
    auto held = acquire_lock(tickets() + "/mutation.lock", "other");
    ASSERT_TRUE(held);
    EXPECT_EQ(store.update(root, ticket(1), 1).error().message(),
              "issue store failed: issue mutation lock timed out");
    EXPECT_EQ(listed(), std::vector<std::uint64_t>{1});
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = acquire_lock(tickets() + "/mutation.lock", "child");
    ::raise(SIGKILL);
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(exists(tickets() + "/mutation.lock"));
  set_age(tickets() + "/mutation.lock", 10);
  Issue next = ticket(1);
  next.version = 2;
  EXPECT_TRUE(store.update(root, next, 1));
}

TEST_F(IssueStoreTest, AMutationLockDatedInTheFutureIsStaleOnceItsHolderIsGone) {
  // A clock set back an hour after the lock was made.
  ASSERT_TRUE(store.create(root, ticket(1)));
  const std::string lock = tickets() + "/mutation.lock";
  {
    auto held = acquire_lock(lock, "other");
    ASSERT_TRUE(held);
    set_age(lock, -3600);
    EXPECT_EQ(store.update(root, ticket(1), 1).error().message(),
              "issue store failed: issue mutation lock timed out");
    EXPECT_TRUE(exists(lock));
  }
  // What a holder that died leaves.
  spit(lock, "locked\n");
  set_age(lock, -3600);
  Issue next = ticket(1);
  next.version = 2;
  EXPECT_TRUE(store.update(root, next, 1));
  EXPECT_FALSE(exists(lock));
}

TEST_F(IssueStoreTest, ConcurrentUpdatesOfOneVersionGiveOneSuccess) {
  ASSERT_TRUE(store.create(root, ticket(1)));
  for (std::uint64_t round = 1; round <= 5; ++round) {
    Issue next = ticket(1, fmt::format("round {}", round));
    next.version = round + 1;
    // A second process names the same version as the threads.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FsIssueStore other;
      auto r = other.update(root, next, round);
      ::_exit(
          r ? 0
          : std::holds_alternative<kavo::domain::IssueStoreError::VersionConflict>(r.error().value)
              ? 3
              : 4);
    }
    std::atomic<int> ok = 0, conflicts = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        auto r = store.update(root, next, round);
        if (r)
          ++ok;
        else if (std::holds_alternative<kavo::domain::IssueStoreError::VersionConflict>(
                     r.error().value))
          ++conflicts;
      });
    for (auto& th : threads) th.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 3) << code;
    EXPECT_EQ(ok + (code == 0 ? 1 : 0), 1);
    EXPECT_EQ(conflicts + (code == 3 ? 1 : 0), 4);
    const auto stored = store.get_by_ref(root, IssueRef(1));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, round + 1);
  }
  EXPECT_EQ(listed(), std::vector<std::uint64_t>{1});
}

}  // namespace
