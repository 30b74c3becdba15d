#include "application/agent/resume.hpp"

#include <gtest/gtest.h>

#include "application/agent/inspect.hpp"
#include "application/layout/store.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/project_at.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/layout/tree.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::AgentId;
using domain::NodeId;
using domain::layout::LeafCell;

domain::AgentProfile profile_with(bool structured, bool session) {
  auto p = *domain::AgentProfile::create(domain::ProfileId::new_random(), "p", "cmd", {},
                                         *domain::ContextInjection::convention_file("CLAUDE.md"),
                                         std::nullopt, "{agentRunDir}", std::nullopt);
  if (structured) p.structured_adapter = domain::StructuredAdapter::Claude;
  if (session) p.session = domain::SessionStrategy{};
  return p;
}

// Over a real layouts.json in a temporary project.
struct Resumable : ::testing::Test {
  infrastructure::testing::TempDir dir;
  std::shared_ptr<infrastructure::LocalFileSystem> fs =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<testing::FakeAgentContextStore> store =
      std::make_shared<testing::FakeAgentContextStore>();
  std::shared_ptr<testing::FakeProfileStore> profiles =
      std::make_shared<testing::FakeProfileStore>();
  domain::Project project = testing::project_at(dir.path());

  domain::layout::LayoutTree tree(std::vector<LeafCell> leaves) {
    domain::layout::LayoutTree t{leaves[0]};
    for (std::size_t i = 1; i < leaves.size(); ++i)
      t = *t.split(leaves[i - 1].id, domain::layout::Direction::Row, leaves[i],
                   NodeId::new_random());
    return t;
  }
  AppResult<ListResumableAgentsOutput> list() {
    return ListResumableAgents({fs, store, profiles}).execute(project);
  }
};

TEST_F(Resumable, CellsInLayoutOrder) {
  const auto structured = profile_with(true, false), plain = profile_with(false, false),
             with_session = profile_with(false, true);
  profiles->put({structured, plain, with_session});
  const AgentId a = AgentId::new_random(), b = AgentId::new_random(), c = AgentId::new_random(),
                gone = AgentId::new_random(), bad = AgentId::new_random();
  auto ea = testing::agent_entry(a, " A "), eb = testing::agent_entry(b, "B"),
       ec = testing::agent_entry(c, "C"), ebad = testing::agent_entry(bad, "bad");
  ea.profile_id = structured.id;
  eb.profile_id = plain.id;
  ec.profile_id = with_session.id;
  ebad.profile_id = structured.id;
  ebad.md_path = "../x.md";
  store->put(project, domain::AgentManifest{1, {ea, eb, ec, ebad}, {}});

  const NodeId n1 = NodeId::new_random(), n2 = NodeId::new_random(), n3 = NodeId::new_random(),
               n4 = NodeId::new_random(), n5 = NodeId::new_random(), n6 = NodeId::new_random();
  LeafCell l1{n1, {}, a, "conv-a", {}, true};
  LeafCell l2{n2, {}, b, std::nullopt, {}, false};  // neither running nor bound
  LeafCell l3{n3, {}, c, "conv-c", {}, false};
  LeafCell l4{n4, {}, gone, "x", {}, true};  // deleted from the manifest
  LeafCell l5{n5, {}, bad, std::nullopt, {}, true};
  LeafCell l6{n6, {}, a, std::nullopt, {}, true};  // a second cell of one agent
  auto doc = doc_with(domain::LayoutId::new_random(), "one", tree({l1, l2, l3}));
  doc.layouts.push_back(
      NamedLayout{domain::LayoutId::new_random(), "two", LayoutKind::Terminal, tree({l4, l5, l6})});
  ASSERT_TRUE(persist_doc(*fs, project, doc));

  EXPECT_EQ(*list(), (ListResumableAgentsOutput{{a, " A ", n1, "conv-a", true, true},
                                                {c, "C", n3, "conv-c", false, true},
                                                {bad, "bad", n5, std::nullopt, true, false},
                                                {a, " A ", n6, std::nullopt, true, true}}));
  profiles->fail_list = domain::StoreError::Io{"eio"};
  const auto without_profiles = list();
  for (const auto& row : *without_profiles) EXPECT_FALSE(row.resume_supported);

  store->fail_load = domain::StoreError::Io{"eio"};
  EXPECT_TRUE(list()->empty());
  infrastructure::testing::spit(dir / ".kavoi/layouts.json", "{");
  EXPECT_TRUE(list()->empty());
  // A document that cannot be read at all is no empty list.
  std::filesystem::remove(dir / ".kavoi/layouts.json");
  std::filesystem::create_directory(dir / ".kavoi/layouts.json");
  const auto unreadable = list();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("filesystem error: "))
      << unreadable.error().message();
}

// Answers from `answer` for the profiles it supports and records what it
// was asked.
struct FakeInspector : domain::SessionInspector {
  bool supported;
  Result<domain::ConversationDetails, std::string> answer;
  std::vector<std::pair<std::string, std::string>> asked;
  FakeInspector(bool s, Result<domain::ConversationDetails, std::string> a)
      : supported(s), answer(std::move(a)) {}
  bool supports(const domain::AgentProfile&) override { return supported; }
  Result<domain::ConversationDetails, std::string> details(std::string_view root,
                                                           std::string_view conversation) override {
    asked.emplace_back(root, conversation);
    return answer;
  }
};

TEST(Inspect, FirstSupportingInspectorAnswers) {
  auto store = std::make_shared<testing::FakeAgentContextStore>();
  auto profiles = std::make_shared<testing::FakeProfileStore>();
  const auto project = testing::project_at("/root//");
  const auto p = profile_with(true, false);
  profiles->put({p});
  const AgentId a = AgentId::new_random(), orphan = AgentId::new_random();
  auto entry = testing::agent_entry(a, "a");
  entry.profile_id = p.id;
  auto orphan_entry = testing::agent_entry(orphan, "o");
  store->put(project, domain::AgentManifest{1, {entry, orphan_entry}, {}});
  const domain::ConversationDetails details{"topic", 42};
  auto skipped = std::make_shared<FakeInspector>(false, details);
  auto asked = std::make_shared<FakeInspector>(true, details);
  InspectConversation inspect({{skipped, asked}, store, profiles});

  EXPECT_EQ(*inspect.execute({project, "c1", a}), details);
  EXPECT_TRUE(skipped->asked.empty());
  EXPECT_EQ(asked->asked, (std::vector<std::pair<std::string, std::string>>{
                              {"/root/.kavoi/run/" + a.to_string(), "c1"}}));
  asked->answer = std::unexpected(std::string("no transcript"));
  EXPECT_EQ(*inspect.execute({project, "c1", a}), domain::ConversationDetails{});
  EXPECT_EQ(*InspectConversation({{}, store, profiles}).execute({project, "c", a}),
            domain::ConversationDetails{});

  const AgentId unknown = AgentId::new_random();
  EXPECT_EQ(inspect.execute({project, "c", unknown}).error().message(),
            "not found: agent " + unknown.to_string());
  EXPECT_EQ(inspect.execute({project, "c", orphan}).error().message(),
            "not found: profile " + orphan_entry.profile_id.to_string() + " for agent");
  profiles->fail_list = domain::StoreError::Io{"eio"};
  EXPECT_EQ(inspect.execute({project, "c", a}).error().code(), "STORE");
}

}  // namespace
}  // namespace kavo::application
