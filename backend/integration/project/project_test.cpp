#include "infrastructure/store/project.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "application/layout/snapshot.hpp"
#include "application/layout/store.hpp"
#include "application/project/close.hpp"
#include "application/project/context.hpp"
#include "application/project/create.hpp"
#include "application/project/meta.hpp"
#include "application/project/meta_bytes.hpp"
#include "application/project/open.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_live_cells.hpp"
#include "application/testing/fake_project_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/layout/testing.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/clock/system_clock.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::DomainEvent;
using domain::ProjectId;
using domain::testing::SequentialIdGenerator;
using infrastructure::testing::TempDir;

const char* kId = "00000000-0000-4000-8000-000000000001";

ProjectId pid(const char* text) { return ProjectId::from_uuid(*Uuid::parse(text)); }

std::string text_of(const AppError& e) { return e.message(); }

// ------------------------------------------------------------ meta document

TEST(ProjectMetaDocument, IsWrittenWholeAndReadBack) {
  domain::RemoteSsh ssh{"build.example", 2222, "me", domain::SshAuthKey{"/k/id"}, "/srv/p"};
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    domain::RemoteRef remote;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"local", std::nullopt, domain::RemoteLocal{},
       std::string("{\n  \"version\": 1,\n  \"id\": \"") + kId +
           "\",\n  \"name\": \"Ship \\\"it\\\" é\",\n"
           "  \"remote\": {\n    \"kind\": \"local\"\n  },\n"
           "  \"createdAt\": 1700000000000\n}\n"},
      {"local with profile", "p-1", domain::RemoteLocal{},
       std::string("{\n  \"version\": 1,\n  \"id\": \"") + kId +
           "\",\n  \"name\": \"Ship \\\"it\\\" é\",\n  \"defaultProfileId\": \"p-1\",\n"
           "  \"remote\": {\n    \"kind\": \"local\"\n  },\n"
           "  \"createdAt\": 1700000000000\n}\n"},
      {"ssh", std::nullopt, ssh,
       std::string("{\n  \"version\": 1,\n  \"id\": \"") + kId +
           "\",\n  \"name\": \"Ship \\\"it\\\" é\",\n"
           "  \"remote\": {\n    \"kind\": \"ssh\",\n    \"host\": \"build.example\",\n"
           "    \"port\": 2222,\n    \"user\": \"me\",\n"
           "    \"auth\": {\n      \"type\": \"key\",\n      \"path\": \"/k/id\"\n    },\n"
           "    \"remoteRoot\": \"/srv/p\"\n  },\n"
           "  \"createdAt\": 1700000000000\n}\n"},
      {"ssh with profile", "p-2", ssh,
       std::string("{\n  \"version\": 1,\n  \"id\": \"") + kId +
           "\",\n  \"name\": \"Ship \\\"it\\\" é\",\n  \"defaultProfileId\": \"p-2\",\n"
           "  \"remote\": {\n    \"kind\": \"ssh\",\n    \"host\": \"build.example\",\n"
           "    \"port\": 2222,\n    \"user\": \"me\",\n"
           "    \"auth\": {\n      \"type\": \"key\",\n      \"path\": \"/k/id\"\n    },\n"
           "    \"remoteRoot\": \"/srv/p\"\n  },\n"
           "  \"createdAt\": 1700000000000\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    domain::Project p{pid(kId), "Ship \"it\" é", *domain::ProjectPath::create("/w"), c.remote,
                      1700000000000};
    const auto meta = ProjectMeta::from_project(p, c.profile);
    auto bytes = to_json_bytes(meta);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.expected);
    auto back = from_json_bytes<ProjectMeta>(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, meta);
  }
}

TEST(ProjectMetaDocument, ReadingRules) {
  const std::string head = std::string("{\"version\": 7, \"id\": \"") + kId + "\", \"name\": \"n\"";
  struct Case {
    std::string text;
    std::optional<std::uint32_t> version;  // none: refused
  };
  const std::vector<Case> cases = {
      {head + ", \"remote\": {\"kind\": \"local\"}, \"createdAt\": 5, \"extra\": [1]}", 7},
      {head +
           ", \"defaultProfileId\": null, \"remote\": {\"kind\": \"local\"}, \"createdAt\": 5}\n\n",
       7},
      {head + ", \"remote\": {\"kind\": \"local\"}}", std::nullopt},
      {head + ", \"remote\": {\"kind\": \"local\"}, \"createdAt\": 5} {}", std::nullopt},
      {head + ", \"name\": \"again\", \"remote\": {\"kind\": \"local\"}, \"createdAt\": 5}",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto meta = from_json_bytes<ProjectMeta>(c.text);
    if (c.version) {
      ASSERT_TRUE(meta) << text_of(meta.error());
      EXPECT_EQ(meta->version, *c.version);
      EXPECT_EQ(meta->default_profile_id, std::nullopt);
    } else {
      ASSERT_FALSE(meta);
      EXPECT_EQ(meta.error().code(), "STORE");
      EXPECT_TRUE(text_of(meta.error()).starts_with("store error: deserialize failed: "))
          << text_of(meta.error());
    }
  }
}

TEST(ProjectPaths, JoinRootAndContextPath) {
  struct Case {
    const char* root;
    const char* joined;
  };
  const std::vector<Case> cases = {
      {"/w///", "/w/.kavoi/project.json"},
      {"/", "/.kavoi/project.json"},
      {"C:\\a\\b\\", "C:\\a\\b/.kavoi/project.json"},
      {"/w/\\/", "/w/.kavoi/project.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_root(c.root, ".kavoi/project.json"), c.joined);
    EXPECT_EQ(project_context_path(testing::project_at(c.root)),
              std::string(c.joined).replace(std::string(c.joined).size() - 12, 12, "CONTEXT.md"));
  }
}

// ------------------------------------------------------------ use cases over fakes

struct Projects : ::testing::Test {
  std::shared_ptr<testing::FakeProjectStore> store = std::make_shared<testing::FakeProjectStore>();
  std::shared_ptr<domain::testing::MemoryFileSystem> fs =
      std::make_shared<domain::testing::MemoryFileSystem>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(1000);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  CreateProject create{{store, fs, ids, clock, events}};
  OpenProject open{{store, fs}};

  ProjectId nth(std::uint64_t n) { return ProjectId::from_uuid(SequentialIdGenerator::nth(n)); }
};

TEST_F(Projects, CreateRefusesOrRegisters) {
  const domain::RemoteRef ssh = domain::RemoteSsh{"h", 22, "u", domain::SshAuthAgent{}, "/srv"};
  ASSERT_TRUE(create.execute({"first", "/w", {}, {}}));
  events->take();
  struct Case {
    const char* name;
    CreateProjectInput input;
    std::function<void(testing::FakeProjectStore&)> arrange;
    std::string error;  // empty: succeeds
    bool leaves_meta = false;
  };
  const std::vector<Case> cases = {
      {"blank root",
       {"n", "   ", {}, {}},
       {},
       "invalid input: field `project.root` must not be empty"},
      {"relative root", {"n", "w/x", {}, {}}, {}, "invalid input: path `w/x` must be absolute"},
      {"duplicate",
       {"n", "/w", {}, {}},
       {},
       "invalid input: a project already exists at /w for this remote"},
      {"duplicate before blank name",
       {"  ", "/w", domain::RemoteLocal{}, {}},
       {},
       "invalid input: a project already exists at /w for this remote"},
      {"blank name",
       {" \t", "/v", {}, {}},
       {},
       "invalid input: field `project.name` must not be empty"},
      {"registry unreadable",
       {"n", "/v", {}, {}},
       [](auto& s) { s.fail_list = domain::StoreError::Io{"disk"}; },
       "store error: store io failed: disk"},
      {"registry unwritable",
       {"n", "/u", {}, {}},
       [](auto& s) { s.fail_save = domain::StoreError::Io{"full"}; },
       "store error: store io failed: full",
       true},
      {"same root on ssh", {"n", "/w", ssh, {}}, {}, ""},
      {"trailing slash is another root", {" spaced ", "/w/", {}, "prof"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = store->list_projects()->size();
    if (c.arrange) c.arrange(*store);
    auto out = create.execute(c.input);
    const auto meta_path = join_root(c.input.root, ".kavoi/project.json");
    if (!c.error.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(text_of(out.error()), c.error);
      EXPECT_EQ(store->list_projects()->size(), before);
      EXPECT_TRUE(events->take().empty());
      if (c.leaves_meta) {
        EXPECT_TRUE(fs->read(meta_path));
      }
      continue;
    }
    ASSERT_TRUE(out) << text_of(out.error());
    EXPECT_EQ(out->project.name, c.input.name);
    EXPECT_EQ(out->project.root.text(), c.input.root);
    EXPECT_EQ(store->list_projects()->back(), out->project);
    EXPECT_EQ(events->take(),
              std::vector<DomainEvent>{DomainEvent::ProjectCreated{out->project.id}});
    auto meta = from_json_bytes<ProjectMeta>(*fs->read(meta_path));
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, ProjectMeta::from_project(out->project, c.input.default_profile_id));
  }
  // Ids drawn: the first project, the blank name's, the unwritable one's,
  // then the two created.
  EXPECT_EQ(store->list_projects()->back().id, nth(5));
}

TEST_F(Projects, OpenAnswersUnreadableDocumentsAsAbsent) {
  const auto project = create.execute({"p", "/w", {}, "prof"})->project;
  const std::string manifest_ok = R"({"version": 1, "agents": []})";
  struct Case {
    const char* name;
    std::optional<std::string> meta;  // none: file removed
    std::optional<std::string> manifest;
    bool meta_read, manifest_read;
  };
  const std::vector<Case> cases = {
      {"as created, no manifest", {}, {}, true, false},
      {"manifest", {}, manifest_ok, true, true},
      {"manifest entry lacks a key",
       {},
       R"({"version": 1, "agents": [{"agentId": "00000000-0000-4000-8000-000000000009"}]})",
       true,
       false},
      {"meta without createdAt",
       std::string(R"({"version":1,"id":")") + kId + R"(","name":"p","remote":{"kind":"local"}})",
       manifest_ok, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.meta) {
      ASSERT_TRUE(fs->write("/w/.kavoi/project.json", *c.meta));
    }
    if (c.manifest)
      ASSERT_TRUE(fs->write("/w/.kavoi/agents.json", *c.manifest));
    else
      (void)fs->remove_file("/w/.kavoi/agents.json");
    auto out = open.execute(project.id);
    ASSERT_TRUE(out) << text_of(out.error());
    EXPECT_EQ(out->project, project);
    EXPECT_EQ(out->meta.has_value(), c.meta_read);
    if (out->meta) {
      EXPECT_EQ(out->meta->default_profile_id, "prof");
    }
    EXPECT_EQ(out->manifest.has_value(), c.manifest_read);
  }
  auto missing = open.execute(ProjectId::new_random());
  ASSERT_FALSE(missing);
  EXPECT_EQ(text_of(missing.error()), "not found: store item");
}

TEST_F(Projects, ListKeepsTheStoreOrder) {
  ListProjects list{{store}};
  EXPECT_TRUE(list.execute()->projects.empty());
  const auto a = create.execute({"a", "/b", {}, {}})->project;
  const auto b = create.execute({"b", "/a", {}, {}})->project;
  EXPECT_EQ(list.execute()->projects, (std::vector<domain::Project>{a, b}));
}

TEST_F(Projects, ContextReadsAndReplacesTheDocument) {
  ReadProjectContext read{{fs}};
  UpdateProjectContext update{{fs}};
  const auto project = testing::project_at("/c\\");
  EXPECT_EQ(*read.execute(project), "");
  ASSERT_TRUE(update.execute({project, "# Title\nno final line feed"}));
  EXPECT_EQ(*fs->read("/c/.kavoi/CONTEXT.md"), "# Title\nno final line feed");
  EXPECT_EQ(*read.execute(project), "# Title\nno final line feed");
  ASSERT_TRUE(update.execute({project, ""}));
  EXPECT_EQ(*read.execute(project), "");
  fs->deny("/d");
  auto denied = read.execute(testing::project_at("/d"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code(), "FILESYSTEM");
  EXPECT_FALSE(update.execute({testing::project_at("/d"), "x"}));
}

TEST_F(Projects, CloseSavesOnlyAGivenWorkspace) {
  CloseProject close{{store}};
  const auto id = ProjectId::new_random();
  EXPECT_EQ(*close.execute({std::nullopt, id}), id);
  EXPECT_EQ(store->workspace_saves(), 0);
  EXPECT_EQ(*close.execute({domain::layout::Workspace{}, id}), id);
  EXPECT_EQ(store->workspace_saves(), 1);
  store->fail_save_workspace = domain::StoreError::Io{"x"};
  EXPECT_EQ(text_of(close.execute({domain::layout::Workspace{}, id}).error()),
            "store error: store io failed: x");
}

// ------------------------------------------------------------ snapshot over fakes

TEST_F(Projects, SnapshotRecordsEachAgentCell) {
  using namespace domain::layout::testing;
  const auto project = create.execute({"p", "/s", {}, {}})->project;
  auto live = std::make_shared<testing::FakeLiveCells>();
  SnapshotRunningAgents snapshot{{store, fs, live}};

  // Without agent cells nothing is written.
  auto counts = snapshot.execute(project.id);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (SnapshotCounts{0, 0}));
  const auto plain = *fs->read("/s/.kavoi/layouts.json");
  EXPECT_EQ(*snapshot.execute(project.id), (SnapshotCounts{0, 0}));
  EXPECT_EQ(*fs->read("/s/.kavoi/layouts.json"), plain);

  domain::layout::LeafCell a = leaf_cell(1), b = leaf_cell(2);
  a.agent = aid(11);
  b.agent = aid(12);
  b.agent_was_running = true;
  auto doc = doc_with(id<domain::LayoutId>(9), "Main",
                      domain::layout::LayoutTree{row(3, {child(a), child(b), child(leaf(4))})});
  ASSERT_TRUE(persist_doc(*fs, project, doc));
  live->live = {nid(1), nid(4)};
  EXPECT_EQ(*snapshot.execute(project.id), (SnapshotCounts{1, 1}));
  auto written = resolve_doc(*fs, project);
  ASSERT_TRUE(written);
  a.agent_was_running = true;
  b.agent_was_running = false;
  EXPECT_EQ(written->layouts[0].tree,
            (domain::layout::LayoutTree{row(3, {child(a), child(b), child(leaf(4))})}));

  auto unknown = snapshot.execute(ProjectId::new_random());
  EXPECT_EQ(text_of(unknown.error()), "not found: store item");
}

// ------------------------------------------------------------ over the real adapters

struct ProjectsOnDisk : ::testing::Test {
  TempDir dir;
  std::shared_ptr<infrastructure::LocalFileSystem> fs =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::project::FsProjectStore> store =
      std::make_shared<infrastructure::store::project::FsProjectStore>(dir / "data", fs);
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  CreateProject create{{store, fs, std::make_shared<infrastructure::UuidGenerator>(),
                        std::make_shared<infrastructure::SystemClock>(), events}};
};

TEST_F(ProjectsOnDisk, CreateListOpenAndContext) {
  const std::string root = dir / "work/deep";
  auto created = create.execute({"Real", root, {}, {}});
  ASSERT_TRUE(created) << text_of(created.error());
  const auto& p = created->project;
  const std::string meta = infrastructure::testing::slurp(root + "/.kavoi/project.json");
  EXPECT_EQ(meta, fmt::format("{{\n  \"version\": 1,\n  \"id\": \"{}\",\n  \"name\": \"Real\",\n"
                              "  \"remote\": {{\n    \"kind\": \"local\"\n  }},\n"
                              "  \"createdAt\": {}\n}}\n",
                              p.id, p.created_at));
  EXPECT_EQ(ListProjects({store}).execute()->projects, std::vector<domain::Project>{p});

  ASSERT_TRUE(fs->write(root + "/.kavoi/agents.json", "{\"version\": 1, \"agents\": [}"));
  auto opened = OpenProject({store, fs}).execute(p.id);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->meta);
  EXPECT_FALSE(opened->manifest);

  UpdateProjectContext update{{fs}};
  ReadProjectContext read{{fs}};
  const std::string text = "Ünïcode\r\nand no end";
  ASSERT_TRUE(update.execute({p, text}));
  EXPECT_EQ(infrastructure::testing::slurp(root + "/.kavoi/CONTEXT.md"), text);
  EXPECT_EQ(*read.execute(p), text);

  // A text past what the read takes is refused in the read's words, and
  // the document stays readable.
  auto big = update.execute({p, std::string(kProjectContextMaxBytes + 1, 'x')});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code(), "FILESYSTEM");
  EXPECT_EQ(text_of(big.error()),
            fmt::format("filesystem error: {}/.kavoi/CONTEXT.md is larger than 4194304 bytes, "
                        "the most read here",
                        root));
  EXPECT_EQ(*read.execute(p), text);
  ASSERT_TRUE(update.execute({p, std::string(kProjectContextMaxBytes, 'y')}));
  EXPECT_EQ(read.execute(p)->size(), kProjectContextMaxBytes);
  infrastructure::testing::spit(root + "/.kavoi/CONTEXT.md",
                                std::string(kProjectContextMaxBytes + 1, 'z'));
  auto past = read.execute(p);
  ASSERT_FALSE(past);
  EXPECT_EQ(text_of(past.error()), text_of(big.error()));

  infrastructure::testing::spit(root + "/.kavoi/CONTEXT.md", "ok \xc3\x28");
  auto bad = read.execute(p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "STORE");
  EXPECT_EQ(text_of(bad.error()),
            "store error: project context is not UTF-8: invalid utf-8 sequence at byte 3");
}

TEST_F(ProjectsOnDisk, EightThreadsCreatingOneRootMakeOneProject) {
  const std::string root = dir / "race";
  std::vector<std::thread> threads;
  std::atomic<int> created = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (create.execute({"r", root, {}, {}})) ++created;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(store->list_projects()->size(), 1u);
  EXPECT_EQ(events->take().size(), 1u);
}

TEST_F(ProjectsOnDisk, SnapshotWithAShellInOneOfTwoAgentCells) {
  using namespace domain::layout::testing;
  const auto project = create.execute({"p", dir / "snap", {}, {}})->project;
  domain::layout::LeafCell a = leaf_cell(1), b = leaf_cell(2);
  a.agent = aid(11);
  b.agent = aid(12);
  ASSERT_TRUE(persist_doc(*fs, project,
                          doc_with(id<domain::LayoutId>(9), "Main",
                                   domain::layout::LayoutTree{row(3, {child(a), child(b)})})));

  auto pty = infrastructure::PtyAdapter::create();
  auto shell = pty->spawn(infrastructure::testing::command("/bin/sh"), 24, 80);
  ASSERT_TRUE(shell);
  auto terminals = std::make_shared<TerminalSessions>();
  terminals->insert_in_project(
      project.id, *shell, domain::TerminalSession{*shell, dir.path(), 24, 80, nid(2), aid(11)});
  auto counts = SnapshotRunningAgents({store, fs, terminals}).execute(project.id);
  ASSERT_TRUE(pty->kill(*shell));
  ASSERT_TRUE(counts) << text_of(counts.error());
  EXPECT_EQ(*counts, (SnapshotCounts{1, 1}));

  b.agent_was_running = true;
  const auto expected = doc_with(id<domain::LayoutId>(9), "Main",
                                 domain::layout::LayoutTree{row(3, {child(a), child(b)})});
  EXPECT_EQ(infrastructure::testing::slurp(dir / "snap/.kavoi/layouts.json"),
            *to_json_bytes(expected));
}

}  // namespace
}  // namespace kavo::application
