#include "application/agent/lifecycle.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/project_at.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::ManifestEntry;

ManifestEntry entry_at(std::string md_path, std::string name = "a") {
  ManifestEntry e = testing::agent_entry(AgentId::new_random(), std::move(name));
  e.md_path = std::move(md_path);
  return e;
}

TEST(UniqueMdPath, SlugAndCounter) {
  struct Case {
    std::string name;
    std::vector<std::string> taken_by_entries;
    std::vector<std::string> taken_on_disk;
    std::string path;
  };
  const Case cases[] = {
      {"  Code Reviewer!! ", {}, {}, "agents/code-reviewer.md"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       {},
       {},
       "agents/n-code.md"},
      {"___", {}, {}, "agents/agent.md"},
      {"\xE2\x80\x83QA\xC2\xA0", {}, {}, "agents/qa.md"},
      {"a__b  c", {}, {}, "agents/a-b-c.md"},
      {"QA", {"agents/qa.md"}, {}, "agents/qa-2.md"},
      {"QA", {"agents/qa.md", "agents/qa-2.md"}, {}, "agents/qa-3.md"},
      {"QA", {"agents/QA.md"}, {}, "agents/qa.md"},
      // A file left by a deleted agent is never overwritten.
      {"QA", {}, {"agents/qa.md"}, "agents/qa-2.md"},
      {"QA", {"agents/qa-2.md"}, {"agents/qa.md"}, "agents/qa-3.md"},
  };
  for (const auto& c : cases) {
    std::vector<ManifestEntry> entries;
    for (const auto& p : c.taken_by_entries) entries.push_back(entry_at(p));
    const auto on_disk = [&](std::string_view p) {
      return std::find(c.taken_on_disk.begin(), c.taken_on_disk.end(), p) != c.taken_on_disk.end();
    };
    EXPECT_EQ(unique_md_path(c.name, entries, on_disk), c.path) << c.name;
  }
  EXPECT_EQ(unique_md_path("QA", {}), "agents/qa.md");
}

TEST(UniqueMdPath, ContextFilesOnDisk) {
  auto fs = std::make_shared<domain::testing::MemoryFileSystem>();
  const auto project = testing::project_at("/p/");
  ASSERT_TRUE(fs->create_dir_all("/p/.kavoi/agents"));
  ASSERT_TRUE(fs->write("/p/.kavoi/agents/qa.md", "old"));
  const auto taken = context_files_on_disk(fs, project);
  EXPECT_TRUE(taken("agents/qa.md"));
  EXPECT_FALSE(taken("agents/qa-2.md"));
  EXPECT_EQ(unique_md_path("QA", {}, taken), "agents/qa-2.md");
}

struct Lifecycle : ::testing::Test {
  std::shared_ptr<testing::FakeAgentContextStore> store =
      std::make_shared<testing::FakeAgentContextStore>();
  domain::Project project = testing::project_at("/p");
};

TEST_F(Lifecycle, ListAgentsInManifestOrder) {
  EXPECT_TRUE(ListAgents({store}).execute(project)->empty());

  ManifestEntry a = testing::agent_entry(AgentId::new_random(), " A ");
  ManifestEntry b = testing::agent_entry(AgentId::new_random(), "B");
  store->put(project, domain::AgentManifest{3, {a, b}, b.agent_id});
  const auto listed = ListAgents({store}).execute(project);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, " A ");
  EXPECT_EQ((*listed)[1].id, b.agent_id);

  struct Case {
    ManifestEntry bad;
    std::string error;
  };
  ManifestEntry blank = a, climbing = a, synced = a;
  blank.name = "  ";
  climbing.md_path = "../x.md";
  synced.synchronized = true;
  const Case cases[] = {
      {blank, "invalid input: field `agent.name` must not be empty"},
      {climbing, "invalid input: path `../x.md` must be relative and must not contain `..`"},
      {synced, "invalid input: a synchronized agent must originate from a template"},
  };
  for (const auto& c : cases) {
    store->put(project, domain::AgentManifest{1, {b, c.bad}, {}});
    EXPECT_EQ(ListAgents({store}).execute(project).error().message(), c.error);
  }
  store->broken.emplace(project.id, domain::StoreError::Io{"disk"});
  EXPECT_EQ(ListAgents({store}).execute(project).error().message(),
            "store error: store io failed: disk");
}

using domain::DomainEvent;
using domain::testing::SequentialIdGenerator;

AgentId nth_agent(std::uint64_t n) { return AgentId::from_uuid(SequentialIdGenerator::nth(n)); }

// The use cases over in-memory ports: what each call answers, what the
// manifest and the context files hold after it, and what was published.
struct Agents : ::testing::Test {
  std::shared_ptr<testing::FakeAgentContextStore> store =
      std::make_shared<testing::FakeAgentContextStore>();
  std::shared_ptr<domain::testing::MemoryFileSystem> fs =
      std::make_shared<domain::testing::MemoryFileSystem>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeEventBus> bus =
      std::make_shared<domain::testing::FakeEventBus>();
  std::unique_ptr<domain::EventStream> published = bus->subscribe();
  domain::Project project = testing::project_at("/p");
  domain::ProfileId profile = domain::ProfileId::new_random();

  AppResult<domain::Agent> create(std::string name, std::optional<std::string> content = {}) {
    return CreateAgentFromScratch({store, fs, ids, bus})
        .execute({project, std::move(name), std::move(content), profile});
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& e : store->manifest(project).agents) out.push_back(e.md_path);
    return out;
  }
  std::vector<DomainEvent> events() {
    bus->close();
    std::vector<DomainEvent> out;
    while (auto e = published->next()) out.push_back(*e);
    return out;
  }
};

TEST_F(Agents, CreateFromScratch) {
  struct Case {
    std::string name;
    std::optional<std::string> content;
    std::string error;  // empty: created at `path`
    std::string path;
  };
  const Case cases[] = {
      {"  Code Reviewer!! ", "# Review", "", "agents/code-reviewer.md"},
      {"QA", std::nullopt, "", "agents/qa.md"},
      {"QA", "", "", "agents/qa-2.md"},
      {"qa", "x", "", "agents/qa-3.md"},
      {" \t ", "x", "invalid input: field `agent.name` must not be empty", ""},
  };
  std::vector<std::string> expected_paths;
  for (const auto& c : cases) {
    const auto r = create(c.name, c.content);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->context_path, c.path);
    EXPECT_EQ(r->profile_id, profile);
    EXPECT_EQ(r->origin, domain::AgentOrigin(domain::ScratchOrigin{}));
    EXPECT_EQ(store->files(project).at(c.path), c.content.value_or(""));
    EXPECT_EQ(*ReadAgentContext({store}).execute({project, r->id}), c.content.value_or(""));
    expected_paths.push_back(c.path);
  }
  EXPECT_EQ(paths(), expected_paths);
  EXPECT_EQ(store->manifest_saves(), 4);
  EXPECT_EQ(events(), std::vector<DomainEvent>(4, DomainEvent::LayoutChanged{project.id}));
}

// A deleted agent's file stays on disk; the next agent of that name gets a
// path of its own instead of overwriting it.
TEST_F(Agents, NewAgentNeverOverwritesALeftFile) {
  const auto first = create("QA", "old");
  ASSERT_TRUE(first);
  ASSERT_TRUE(fs->create_dir_all("/p/.kavoi/agents"));
  ASSERT_TRUE(fs->write("/p/.kavoi/agents/qa.md", "old"));
  ASSERT_TRUE(DeleteAgent({store, bus}).execute({project, first->id}));
  const auto second = create("QA", "new");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->context_path, "agents/qa-2.md");
  EXPECT_EQ(store->files(project).at("agents/qa.md"), "old");
}

// A folder that refuses every check still ends the search for a path.
TEST_F(Agents, UncheckableFolderEndsThePathSearch) {
  fs->deny("/p/.kavoi");
  const auto a = create("QA", "x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->context_path, "agents/qa.md");
}

// A context file that cannot be written takes the new entry out again.
TEST_F(Agents, FailedContextWriteLeavesNoEntry) {
  ASSERT_TRUE(create("keep"));
  store->fail_write = domain::StoreError::Io{"disk full"};
  EXPECT_EQ(create("lost").error().message(), "store error: store io failed: disk full");
  EXPECT_EQ(paths(), std::vector<std::string>{"agents/keep.md"});
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(Agents, ManifestFailures) {
  store->fail_load = domain::StoreError::Serialization{"bad json"};
  EXPECT_EQ(create("a").error().message(), "store error: serialization failed: bad json");
  store->fail_save = domain::StoreError::Io{"ro"};
  EXPECT_EQ(create("a").error().message(), "store error: store io failed: ro");
  // Two entries sharing a path are refused, whatever is added.
  ManifestEntry x = testing::agent_entry(AgentId::new_random(), "x"), y = x;
  y.agent_id = AgentId::new_random();
  store->put(project, domain::AgentManifest{1, {x, y}, {}});
  EXPECT_EQ(create("a").error().message(),
            "invalid input: manifest entry inconsistent: duplicate md_path `" + x.md_path + "`");
  EXPECT_TRUE(store->files(project).empty());
  EXPECT_TRUE(events().empty());
}

// Rewrites keep the explicit orchestrator designation; only deleting the
// designated agent clears it.
TEST_F(Agents, DesignationSurvivesRewrites) {
  const auto a = create("a"), b = create("b");
  ASSERT_TRUE(a && b);
  auto m = store->manifest(project);
  m.orchestrator = b->id;
  m.version = 4;
  store->put(project, m);
  const auto c = create("c");
  ASSERT_TRUE(c);
  EXPECT_EQ(store->manifest(project).orchestrator, b->id);
  EXPECT_EQ(store->manifest(project).version, 4u);
  ASSERT_TRUE(DeleteAgent({store, bus}).execute({project, a->id}));
  EXPECT_EQ(store->manifest(project).orchestrator, b->id);
  ASSERT_TRUE(DeleteAgent({store, bus}).execute({project, b->id}));
  EXPECT_EQ(store->manifest(project).orchestrator, std::nullopt);
  EXPECT_EQ(paths(), std::vector<std::string>{"agents/c.md"});
}

TEST_F(Agents, DeleteReadAndUpdate) {
  const auto a = create("a", "text");
  ASSERT_TRUE(a);
  const AgentId unknown = AgentId::new_random();
  const int saves = store->manifest_saves();
  EXPECT_EQ(DeleteAgent({store, bus}).execute({project, unknown}).error().message(),
            "not found: agent " + unknown.to_string());
  EXPECT_EQ(store->manifest_saves(), saves);
  EXPECT_EQ(ReadAgentContext({store}).execute({project, unknown}).error().message(),
            "not found: store item");
  EXPECT_EQ(UpdateAgentContext({store}).execute({project, "x", unknown}).error().message(),
            "not found: store item");
  ASSERT_TRUE(UpdateAgentContext({store}).execute({project, "", a->id}));
  EXPECT_EQ(*ReadAgentContext({store}).execute({project, a->id}), "");
  ASSERT_TRUE(DeleteAgent({store, bus}).execute({project, a->id}));
  EXPECT_TRUE(store->manifest(project).agents.empty());
  EXPECT_EQ(store->files(project).at("agents/a.md"), "");
  // Created once, deleted once; the refused delete published nothing.
  EXPECT_EQ(events().size(), 2u);
}

// Over the real context store in a temporary project.
TEST(AgentsOnDisk, ManifestAndContextFiles) {
  infrastructure::testing::TempDir dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto store = std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  auto ids = std::make_shared<SequentialIdGenerator>();
  auto bus = std::make_shared<domain::testing::FakeEventBus>();
  const auto project = testing::project_at(dir.path() + "/");
  const auto profile = domain::ProfileId::from_uuid(SequentialIdGenerator::nth(99));
  CreateAgentFromScratch create({store, fs, ids, bus});
  ASSERT_TRUE(create.execute({project, "Lead", "# Lead", profile}));
  ASSERT_TRUE(create.execute({project, "QA", std::nullopt, profile}));
  const std::string p = profile.to_string();
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/agents.json"),
            "{\n  \"version\": 1,\n  \"agents\": [\n"
            "    {\n      \"agentId\": \"" +
                nth_agent(1).to_string() +
                "\",\n      \"name\": \"Lead\",\n"
                "      \"mdPath\": \"agents/lead.md\",\n      \"profileId\": \"" +
                p +
                "\",\n"
                "      \"synchronized\": false\n    },\n"
                "    {\n      \"agentId\": \"" +
                nth_agent(2).to_string() +
                "\",\n      \"name\": \"QA\",\n"
                "      \"mdPath\": \"agents/qa.md\",\n      \"profileId\": \"" +
                p +
                "\",\n"
                "      \"synchronized\": false\n    }\n  ]\n}\n");
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/agents/lead.md"), "# Lead");
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/agents/qa.md"), "");
  EXPECT_EQ(ListAgents({store}).execute(project)->size(), 2u);

  ASSERT_TRUE(DeleteAgent({store, bus}).execute({project, nth_agent(2)}));
  EXPECT_TRUE(infrastructure::testing::exists(dir / ".kavoi/agents/qa.md"));
  const auto again = create.execute({project, "QA", "new", profile});
  EXPECT_EQ(again->context_path, "agents/qa-2.md");

  // Sixteen creations at once: sixteen entries, sixteen distinct paths.
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] { ASSERT_TRUE(create.execute({project, "QA", "x", profile})); });
  for (auto& t : threads) t.join();
  const auto listed = ListAgents({store}).execute(project);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 18u);
  std::set<std::string> distinct;
  for (const auto& a : *listed) distinct.insert(a.context_path);
  EXPECT_EQ(distinct.size(), 18u);
  for (const auto& path : distinct)
    EXPECT_TRUE(infrastructure::testing::exists(dir / ".kavoi/" + path)) << path;

  // A name longer than a file name can be is refused whole; the longest
  // that fits is taken.
  const std::string agents_before = infrastructure::testing::slurp(dir / ".kavoi/agents.json");
  const auto too_long = create.execute({project, std::string(300, 'n'), "x", profile});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code(), "INVALID");
  EXPECT_EQ(too_long.error().message(),
            "invalid input: agent name is too long to name its context file");
  EXPECT_EQ(infrastructure::testing::slurp(dir / ".kavoi/agents.json"), agents_before);
  const auto longest = create.execute({project, std::string(220, 'n'), "x", profile});
  ASSERT_TRUE(longest) << longest.error().message();
  EXPECT_TRUE(infrastructure::testing::exists(dir / ".kavoi/" + longest->context_path));
  EXPECT_FALSE(create.execute({project, std::string(220, 'n'), "x", profile}));
}

}  // namespace
}  // namespace kavo::application
