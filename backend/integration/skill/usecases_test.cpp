#include "application/skill/usecases.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "application/agent/lifecycle.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_skill_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::DomainEvent;
using domain::SkillId;
using domain::SkillRef;
using domain::SkillScope;
using domain::testing::SequentialIdGenerator;

struct Skills : ::testing::Test {
  std::shared_ptr<testing::FakeSkillStore> store = std::make_shared<testing::FakeSkillStore>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::string root = "/p";

  AppResult<domain::Skill> create(std::string name, std::string content,
                                  SkillScope scope = SkillScope::Project,
                                  std::optional<std::string> description = {}) {
    return CreateSkill({store, ids})
        .execute({root, std::move(name), std::move(content), std::move(description), scope});
  }
  // A skill saved beside Kavo's creation, as a hand-made file would be.
  void plant(std::string name, std::string content, SkillScope scope) {
    auto skill =
        domain::Skill::create(SkillId::new_random(), std::move(name), std::move(content), scope);
    ASSERT_TRUE(skill && store->save(*skill, *domain::ProjectPath::create(root)));
  }
};

TEST_F(Skills, CreateUpdateDelete) {
  struct Case {
    std::string name, content;
    std::string error;
  };
  const Case cases[] = {
      {" Review ", "  ", ""},
      {"  ", "", "invalid input: field `skill.name` must not be empty"},
      {"x", "", "invalid input: field `skill.content_md` must not be empty"},
  };
  for (const auto& c : cases) {
    const auto r = create(c.name, c.content, SkillScope::Project, "why");
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->name, c.name);
      EXPECT_EQ(r->description, "why");
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(store->saves(), 1);
  const auto first = *ListSkills({store}).execute({root, SkillScope::Project});
  ASSERT_EQ(first.size(), 1u);
  const auto second = *create("other", "b");
  EXPECT_TRUE(ListSkills({store}).execute({"", SkillScope::Global})->empty());

  const auto updated =
      UpdateSkill({store}).execute({root, first[0].id, SkillScope::Project, "new"});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->name, " Review ");
  EXPECT_EQ(updated->description, "why");
  EXPECT_EQ(ListSkills({store}).execute({root, SkillScope::Project})->front(), *updated);
  EXPECT_EQ(
      UpdateSkill({store}).execute({root, first[0].id, SkillScope::Project, ""}).error().message(),
      "invalid input: field `skill.content_md` must not be empty");
  EXPECT_EQ(
      UpdateSkill({store}).execute({root, first[0].id, SkillScope::Global, "x"}).error().message(),
      "not found: store item");
  EXPECT_EQ(DeleteSkill({store}).execute({root, second.id, SkillScope::Global}).error().message(),
            "not found: store item");
  ASSERT_TRUE(DeleteSkill({store}).execute({root, second.id, SkillScope::Project}));
  EXPECT_EQ(DeleteSkill({store}).execute({root, second.id, SkillScope::Project}).error().code(),
            "NOT_FOUND");
  EXPECT_EQ(ListSkills({store}).execute({"relative", SkillScope::Project}).error().message(),
            "invalid input: path `relative` must be absolute");
}

TEST_F(Skills, ReadByName) {
  ASSERT_TRUE(create("Deploy", "project", SkillScope::Project));
  ASSERT_TRUE(create("deploy", "global", SkillScope::Global));
  ASSERT_TRUE(create("Lint", "g1", SkillScope::Global));
  plant("LINT", "g2", SkillScope::Global);
  ASSERT_TRUE(create("Caf\xC3\xA9", "c", SkillScope::Project));
  struct Case {
    std::string name;
    std::string content;  // of the skill found
    std::string error;
  };
  const Case cases[] = {
      {"DEPLOY", "project", ""},
      {"lint", "",
       "invalid input: skill name `lint` is ambiguous in Global scope (several skills share it)"},
      {"caf\xC3\xA9", "c", ""},
      {"CAF\xC3\x89", "", "not found: skill `CAF\xC3\x89`"},
      {" Deploy", "", "not found: skill ` Deploy`"},
  };
  for (const auto& c : cases) {
    const auto r = ReadSkill({store}).execute({c.name, root});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->content_md, c.content);
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  plant("deploy", "twin", SkillScope::Project);
  EXPECT_EQ(
      ReadSkill({store}).execute({"Deploy", root}).error().message(),
      "invalid input: skill name `Deploy` is ambiguous in Project scope (several skills share it)");
}

TEST_F(Skills, ANameTakenInItsScopeIsRefusedIgnoringAsciiCase) {
  ASSERT_TRUE(create("Deploy", "first", SkillScope::Project));
  struct Case {
    std::string name;
    SkillScope scope;
    std::string error;
  };
  const Case cases[] = {
      {"Deploy", SkillScope::Project,
       "invalid input: skill `Deploy` already exists in Project scope"},
      {"DEPLOY", SkillScope::Project,
       "invalid input: skill `DEPLOY` already exists in Project scope"},
      {"Deploy", SkillScope::Global, ""},
      {" Deploy", SkillScope::Project, ""},
  };
  for (const auto& c : cases) {
    const auto r = create(c.name, "again", c.scope);
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(ReadSkill({store}).execute({"deploy", root})->content_md, "first");
}

struct AgentSkills : ::testing::Test {
  std::shared_ptr<testing::FakeAgentContextStore> contexts =
      std::make_shared<testing::FakeAgentContextStore>();
  std::shared_ptr<testing::RecordingEventBus> bus = std::make_shared<testing::RecordingEventBus>();
  domain::Project project = testing::project_at("/p");
  AgentId a = AgentId::new_random(), b = AgentId::new_random();
  SkillId s = SkillId::new_random(), t = SkillId::new_random();

  void SetUp() override {
    contexts->put(project, domain::AgentManifest{
                               2, {testing::agent_entry(a, "a"), testing::agent_entry(b, "b")}, b});
  }
  std::vector<SkillRef> skills_of(AgentId id) {
    for (const auto& e : contexts->manifest(project).agents)
      if (e.agent_id == id) return e.skills;
    return {};
  }
};

TEST_F(AgentSkills, AssignAndUnassign) {
  AssignSkillToAgent assign({contexts, bus});
  UnassignSkillFromAgent unassign({contexts, bus});
  ASSERT_TRUE(assign.execute({project, a, {s, SkillScope::Global}}));
  ASSERT_TRUE(assign.execute({project, a, {t, SkillScope::Project}}));
  const int saves = contexts->manifest_saves();
  ASSERT_TRUE(assign.execute({project, a, {s, SkillScope::Project}}));  // held already
  ASSERT_TRUE(unassign.execute({project, b, s}));                       // not held
  EXPECT_EQ(contexts->manifest_saves(), saves);
  EXPECT_EQ(skills_of(a),
            (std::vector<SkillRef>{{s, SkillScope::Global}, {t, SkillScope::Project}}));
  ASSERT_TRUE(unassign.execute({project, a, s}));
  EXPECT_EQ(skills_of(a), (std::vector<SkillRef>{{t, SkillScope::Project}}));
  EXPECT_EQ(contexts->manifest(project).orchestrator, b);
  EXPECT_EQ(contexts->manifest(project).version, 2u);
  EXPECT_EQ(bus->take(), (std::vector<DomainEvent>{DomainEvent::SkillAssigned{a, s, true},
                                                   DomainEvent::SkillAssigned{a, t, true},
                                                   DomainEvent::SkillAssigned{a, s, false}}));

  const AgentId unknown = AgentId::new_random();
  EXPECT_EQ(assign.execute({project, unknown, {s, SkillScope::Global}}).error().message(),
            "not found: agent " + unknown.to_string());
  auto m = contexts->manifest(project);
  m.agents[1].name = " ";
  contexts->put(project, m);
  EXPECT_EQ(unassign.execute({project, b, s}).error().message(),
            "invalid input: field `agent.name` must not be empty");
  contexts->fail_save = domain::StoreError::Io{"eio"};
  EXPECT_EQ(assign.execute({project, a, {s, SkillScope::Global}}).error().message(),
            "store error: store io failed: eio");
  EXPECT_TRUE(bus->take().empty());
}

// Creators of one name at once, over the real store: one skill is made.
TEST(SkillsOnDisk, ConcurrentCreatesOfOneNameMakeOneSkill) {
  infrastructure::testing::TempDir project_dir, data_dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto store = std::make_shared<infrastructure::store::skill::FsSkillStore>(data_dir.path(), fs);
  auto ids = std::make_shared<SequentialIdGenerator>();
  std::atomic<int> made = 0;
  {
    std::vector<std::jthread> creators;
    for (int i = 0; i < 8; ++i)
      creators.emplace_back([&] {
        if (CreateSkill({store, ids})
                .execute({project_dir.path(), "deploy", "x", std::nullopt, SkillScope::Project}))
          ++made;
      });
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ListSkills({store}).execute({project_dir.path(), SkillScope::Project})->size(), 1u);
  EXPECT_TRUE(ReadSkill({store}).execute({"deploy", project_dir.path()}));
}

// Over the real stores: skills in both scopes, and references in agents.json.
TEST(SkillsOnDisk, BothScopesAndReferences) {
  infrastructure::testing::TempDir project_dir, data_dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto store = std::make_shared<infrastructure::store::skill::FsSkillStore>(data_dir.path(), fs);
  auto contexts = std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  auto ids = std::make_shared<SequentialIdGenerator>();
  auto bus = std::make_shared<testing::RecordingEventBus>();
  const auto project = testing::project_at(project_dir.path());
  const auto global =
      *CreateSkill({store, ids}).execute({"", "Ship", "g", std::nullopt, SkillScope::Global});
  const auto local = *CreateSkill({store, ids})
                          .execute({project_dir.path(), "Ship", "p", "d", SkillScope::Project});
  EXPECT_EQ(ReadSkill({store}).execute({"ship", project_dir.path()})->id, local.id);
  ASSERT_TRUE(DeleteSkill({store}).execute({project_dir.path(), local.id, SkillScope::Project}));
  EXPECT_EQ(ReadSkill({store}).execute({"SHIP", project_dir.path()})->id, global.id);
  EXPECT_EQ(ListSkills({store}).execute({"", SkillScope::Global})->size(), 1u);

  const auto agent = *CreateAgentFromScratch({contexts, fs, ids, bus})
                          .execute({project, "Dev", std::nullopt, domain::ProfileId::new_random()});
  ASSERT_TRUE(AssignSkillToAgent({contexts, bus})
                  .execute({project, agent.id, {global.id, SkillScope::Global}}));
  const std::string doc = infrastructure::testing::slurp(project_dir / ".kavoi/agents.json");
  EXPECT_NE(doc.find("\"skills\": [\n        {\n          \"skillId\": \"" + global.id.to_string() +
                     "\",\n          \"scope\": \"global\"\n        }\n      ]"),
            std::string::npos)
      << doc;
}

}  // namespace
}  // namespace kavo::application
