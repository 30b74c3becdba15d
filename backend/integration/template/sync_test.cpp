#include "application/template/sync.hpp"

#include <gtest/gtest.h>

#include "application/agent/lifecycle.hpp"
#include "application/template/usecases.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_template_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/template.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::DomainEvent;
using domain::testing::SequentialIdGenerator;

struct FromTemplates : ::testing::Test {
  std::shared_ptr<testing::FakeTemplateStore> templates =
      std::make_shared<testing::FakeTemplateStore>();
  std::shared_ptr<testing::FakeAgentContextStore> store =
      std::make_shared<testing::FakeAgentContextStore>();
  std::shared_ptr<domain::testing::MemoryFileSystem> fs =
      std::make_shared<domain::testing::MemoryFileSystem>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<testing::RecordingEventBus> bus = std::make_shared<testing::RecordingEventBus>();
  domain::Project project = testing::project_at("/p");
  domain::ProfileId profile = domain::ProfileId::new_random();
  domain::AgentTemplate tpl = *domain::AgentTemplate::create(domain::TemplateId::new_random(),
                                                             "Code Reviewer", "# v1", profile);

  void SetUp() override {
    tpl.version = 3;
    ASSERT_TRUE(templates->save(tpl));
  }
  AppResult<domain::Agent> create(std::optional<std::string> name, bool synchronized) {
    return CreateAgentFromTemplate({templates, store, fs, ids, bus})
        .execute({project, std::move(name), tpl.id, synchronized});
  }
  AppResult<DetectAgentDriftOutput> detect() {
    return DetectAgentDrift({templates, store, bus}).execute(project);
  }
  AppResult<SyncAgentWithTemplateOutput> sync(AgentId id) {
    return SyncAgentWithTemplate({templates, store, bus}).execute({project, id});
  }
  void update(std::string content) {
    ASSERT_TRUE(UpdateTemplate({templates, bus}).execute({tpl.id, std::move(content)}));
  }
  std::vector<DomainEvent> events() { return bus->take(); }
};

TEST_F(FromTemplates, Create) {
  const auto a = create(std::nullopt, true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Code Reviewer");
  EXPECT_EQ(a->context_path, "agents/code-reviewer.md");
  EXPECT_EQ(a->profile_id, profile);
  EXPECT_EQ(a->origin, domain::AgentOrigin(domain::TemplateOrigin{tpl.id, 3}));
  EXPECT_TRUE(a->synchronized);
  EXPECT_EQ(store->files(project).at("agents/code-reviewer.md"), "# v1");
  EXPECT_EQ(create(std::nullopt, false)->context_path, "agents/code-reviewer-2.md");

  const auto before = store->manifest(project);
  EXPECT_EQ(create(" ", true).error().message(),
            "invalid input: field `agent.name` must not be empty");
  EXPECT_EQ(CreateAgentFromTemplate({templates, store, fs, ids, bus})
                .execute({project, "x", domain::TemplateId::new_random(), true})
                .error()
                .message(),
            "not found: store item");
  store->fail_write = domain::StoreError::Io{"eio"};
  EXPECT_EQ(create("y", true).error().message(), "store error: store io failed: eio");
  EXPECT_EQ(store->manifest(project), before);
  EXPECT_EQ(events(), std::vector<DomainEvent>(2, DomainEvent::LayoutChanged{project.id}));
}

TEST_F(FromTemplates, DriftAndSync) {
  const auto synced = *create("s", true);
  const auto loose = *create("l", false);
  const auto scratch = *CreateAgentFromScratch({store, fs, ids, bus})
                            .execute({project, "scratch", std::nullopt, profile});
  (void)events();
  EXPECT_TRUE(detect()->empty());

  update("# v2");
  (void)events();
  const DetectAgentDriftOutput drift{{synced.id, 3, 4}};
  EXPECT_EQ(*detect(), drift);
  EXPECT_EQ(*detect(), drift);
  EXPECT_EQ(events(),
            std::vector<DomainEvent>(2, DomainEvent::AgentDriftDetected{synced.id, 3, 4}));

  const SyncAgentWithTemplateOutput none{};
  EXPECT_EQ(*sync(loose.id), none);
  EXPECT_EQ(*sync(scratch.id), none);
  EXPECT_EQ(store->files(project).at("agents/l.md"), "# v1");

  EXPECT_EQ(*sync(synced.id), (SyncAgentWithTemplateOutput{true, 4}));
  EXPECT_EQ(store->files(project).at("agents/s.md"), "# v2");
  EXPECT_TRUE(detect()->empty());
  // In step already: copied again all the same.
  ASSERT_TRUE(UpdateAgentContext({store}).execute({project, "edited", synced.id}));
  EXPECT_EQ(*sync(synced.id), (SyncAgentWithTemplateOutput{true, 4}));
  EXPECT_EQ(store->files(project).at("agents/s.md"), "# v2");
  EXPECT_EQ(events(), std::vector<DomainEvent>(2, DomainEvent::AgentSynced{synced.id, 4}));

  const AgentId unknown = AgentId::new_random();
  EXPECT_EQ(sync(unknown).error().message(), "not found: agent " + unknown.to_string());
}

// A context file that cannot be written leaves the old version recorded,
// so the drift stays visible.
TEST_F(FromTemplates, FailedSyncKeepsTheDrift) {
  const auto a = *create("s", true);
  update("# v2");
  store->fail_write = domain::StoreError::Io{"eio"};
  EXPECT_EQ(sync(a.id).error().message(), "store error: store io failed: eio");
  EXPECT_EQ(store->manifest(project).agents[0].synced_template_version, 3u);
  EXPECT_EQ(detect()->size(), 1u);
}

TEST_F(FromTemplates, DeletedTemplate) {
  const auto a = *create("s", true);
  update("# v2");
  // The designation survives the sync's rewrite.
  auto m = store->manifest(project);
  m.orchestrator = a.id;
  store->put(project, m);
  ASSERT_TRUE(DeleteTemplate({templates}).execute(tpl.id));
  EXPECT_TRUE(detect()->empty());
  EXPECT_EQ(sync(a.id).error().message(), "not found: store item");
  EXPECT_EQ(store->manifest(project), m);

  templates->fail_get = domain::StoreError::Io{"eio"};
  EXPECT_EQ(detect().error().message(), "store error: store io failed: eio");
}

// Over the real stores: agents.json, the template index and the context
// files after creation, drift and sync.
TEST(FromTemplatesOnDisk, Documents) {
  infrastructure::testing::TempDir project_dir, data_dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto templates =
      std::make_shared<infrastructure::store::template_::FsTemplateStore>(data_dir.path(), fs);
  auto store = std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  auto ids = std::make_shared<SequentialIdGenerator>();
  auto bus = std::make_shared<domain::testing::FakeEventBus>();
  const auto project = testing::project_at(project_dir.path());
  const auto profile = domain::ProfileId::from_uuid(SequentialIdGenerator::nth(50));
  const auto t = *CreateTemplate({templates, ids}).execute({"Lead", "# one", profile});
  const auto a = *CreateAgentFromTemplate({templates, store, fs, ids, bus})
                      .execute({project, std::nullopt, t.id, true});
  ASSERT_TRUE(UpdateTemplate({templates, bus}).execute({t.id, "# two"}));
  EXPECT_EQ(DetectAgentDrift({templates, store, bus}).execute(project)->size(), 1u);
  ASSERT_TRUE(SyncAgentWithTemplate({templates, store, bus}).execute({project, a.id}));
  EXPECT_EQ(infrastructure::testing::slurp(project_dir / ".kavoi/agents/lead.md"), "# two");
  EXPECT_EQ(infrastructure::testing::slurp(project_dir / ".kavoi/agents.json"),
            "{\n  \"version\": 1,\n  \"agents\": [\n    {\n      \"agentId\": \"" +
                a.id.to_string() +
                "\",\n      \"name\": \"Lead\",\n      \"mdPath\": \"agents/lead.md\",\n"
                "      \"profileId\": \"" +
                profile.to_string() + "\",\n      \"templateId\": \"" + t.id.to_string() +
                "\",\n      \"synchronized\": true,\n      \"syncedTemplateVersion\": 2\n"
                "    }\n  ]\n}\n");
  const std::string index = infrastructure::testing::slurp(data_dir / "templates/index.json");
  EXPECT_NE(index.find("\"version\": 2"), std::string::npos) << index;
  EXPECT_TRUE(DetectAgentDrift({templates, store, bus}).execute(project)->empty());
}

}  // namespace
}  // namespace kavo::application
