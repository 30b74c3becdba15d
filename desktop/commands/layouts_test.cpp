#include <gtest/gtest.h>

#include "application/layout/store.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/layout/workspace.hpp"
#include "domain/ports/project_store.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::layouts_test {
namespace {

using application::LayoutKind;
using domain::layout::Direction;
using domain::layout::LayoutTree;
using domain::layout::LeafCell;
using infrastructure::testing::slurp;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kB = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kN1 = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kN2 = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr std::string_view kN3 = "bbbbbbbb-0000-4000-8000-000000000003";
constexpr std::string_view kC = "bbbbbbbb-0000-4000-8000-000000000004";
constexpr std::string_view kG = "cccccccc-0000-4000-8000-000000000001";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

LayoutTree leaf_tree(std::string_view node, std::optional<std::string_view> agent = {}) {
  LeafCell leaf;
  leaf.id = id_of<domain::NodeId>(node);
  if (agent) leaf.agent = id_of<domain::AgentId>(*agent);
  return LayoutTree{leaf};
}

std::string tree_json(const LayoutTree& tree) { return json::write_compact(tree); }

struct LayoutCommands : CommandTest {
  LayoutCommands() : project(add_project("proj", std::string(kP))) {}

  // Layouts A "Main" (active, terminal) and B "Git" (gitGraph), one leaf each.
  void seed() {
    application::LayoutsDoc doc{1, id_of<domain::LayoutId>(kA), {}};
    doc.layouts.push_back({id_of<domain::LayoutId>(kA), "Main", LayoutKind::Terminal, tree_a});
    doc.layouts.push_back({id_of<domain::LayoutId>(kB), "Git", LayoutKind::GitGraph, tree_b});
    ASSERT_TRUE(application::persist_doc(*core->ports->fs, project, doc));
    (void)take_events();
  }
  std::string file() { return slurp(project.root.text() + "/.kavoi/layouts.json"); }

  domain::Project project;
  LayoutTree tree_a = leaf_tree(kN1, kG);
  LayoutTree tree_b = leaf_tree(kN2);
};

// Each row starts from the seeded document; a refusal leaves the file as it
// was and publishes nothing, a change publishes one layoutChanged.
TEST_F(LayoutCommands, AnswersFilesAndEvents) {
  const std::string changed = fmt::format(R"({{"type":"layoutChanged","projectId":"{}"}})", kP);
  LeafCell third;
  third.id = id_of<domain::NodeId>(kN3);
  const auto split =
      tree_a.split(id_of<domain::NodeId>(kN1), Direction::Column, third, id_of<domain::NodeId>(kC));
  ASSERT_TRUE(split);
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
    bool changes;
  };
  const std::vector<Case> cases{
      {"list_layouts", fmt::format(R"({{"projectId":"{}"}})", kP),
       fmt::format(R"(ok {{"layouts":[{{"id":"{}","name":"Main","kind":"terminal"}},)"
                   R"({{"id":"{}","name":"Git","kind":"gitGraph"}}],"activeId":"{}"}})",
                   kA, kB, kA),
       false},
      {"list_layouts", R"({"projectId":"abc"})", err("INVALID", "invalid project id: abc"), false},
      {"list_layouts", fmt::format(R"({{"projectId":"{}"}})", kUnknown),
       err("NOT_FOUND", "not found: store item"), false},
      {"load_layout", fmt::format(R"({{"projectId":"{}"}})", kP), "ok " + tree_json(tree_a), false},
      {"load_layout", fmt::format(R"({{"projectId":"{}","layoutId":"{}"}})", kP, kB),
       "ok " + tree_json(tree_b), false},
      {"load_layout", fmt::format(R"({{"projectId":"{}","layoutId":"{}"}})", kP, kUnknown),
       "ok " + tree_json(tree_a), false},
      {"load_layout", fmt::format(R"({{"projectId":"{}","layoutId":null}})", kP),
       "ok " + tree_json(tree_a), false},
      {"load_layout", fmt::format(R"({{"projectId":"{}","layoutId":"abc"}})", kP),
       err("INVALID", "invalid layout id: abc"), false},
      {"mutate_layout",
       fmt::format(R"({{"projectId":"{}","operation":{{"type":"split","target":"{}",)"
                   R"("direction":"column","newLeaf":"{}","container":"{}"}}}})",
                   kP, kN1, kN3, kC),
       "ok " + tree_json(*split), true},
      {"mutate_layout",
       fmt::format(R"({{"projectId":"{}","operation":{{"type":"split","target":"{}",)"
                   R"("direction":"row","newLeaf":"{}","container":"{}"}}}})",
                   kP, kUnknown, kN3, kC),
       err("NOT_FOUND", fmt::format("not found: layout node {}", kUnknown)), false},
      {"mutate_layout",
       fmt::format(R"({{"projectId":"{}","operation":{{"type":"split","target":"x",)"
                   R"("direction":"row","newLeaf":"{}","container":"{}"}}}})",
                   kP, kN3, kC),
       err("INVALID", "invalid node id: x"), false},
      {"mutate_layout",
       fmt::format(R"({{"projectId":"{}","layoutId":"{}","operation":{{"type":"setCellAgent",)"
                   R"("target":"{}","agent":"nope"}}}})",
                   kP, kA, kN1),
       err("INVALID", "invalid agent id: nope"), false},
      {"mutate_layout",
       fmt::format(R"({{"projectId":"{}","operation":{{"type":"setCellAgent","target":"{}",)"
                   R"("agent":null}}}})",
                   kP, kN1),
       "ok " + tree_json(leaf_tree(kN1)), true},
      {"create_layout", fmt::format(R"({{"request":{{"projectId":"{}","name":"   "}}}})", kP),
       err("INVALID", "invalid input: layout name is empty"), false},
      {"create_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","name":"X","kind":"grid"}}}})", kP),
       err("INVALID", "unknown layout kind: grid"), false},
      {"rename_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}","name":" Side "}}}})", kP, kB),
       "ok null", true},
      {"rename_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}","name":"Side"}}}})", kP,
                   kUnknown),
       err("NOT_FOUND", fmt::format("not found: layout {}", kUnknown)), false},
      {"delete_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}"}}}})", kP, kA),
       fmt::format(R"(ok {{"activeId":"{}"}})", kB), true},
      {"delete_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}"}}}})", kP, kB),
       fmt::format(R"(ok {{"activeId":"{}"}})", kA), true},
      {"delete_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}"}}}})", kP, kUnknown),
       err("NOT_FOUND", fmt::format("not found: layout {}", kUnknown)), false},
      {"set_active_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}"}}}})", kP, kB),
       fmt::format(R"(ok {{"activeId":"{}"}})", kB), true},
      // No such layout: the active one stays, the document is written anyway.
      {"set_active_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}"}}}})", kP, kUnknown),
       fmt::format(R"(ok {{"activeId":"{}"}})", kA), true},
      {"set_active_layout",
       fmt::format(R"({{"request":{{"projectId":"{}","layoutId":"{}"}}}})", kUnknown, kA),
       err("NOT_FOUND", "not found: store item"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    seed();
    const std::string before = file();
    EXPECT_EQ(call(c.command, c.args), c.answer);
    EXPECT_EQ(take_events(),
              c.changes ? std::vector<std::string>{changed} : std::vector<std::string>{});
    if (!c.changes) {
      EXPECT_EQ(file(), before);
    }
  }
}

TEST_F(LayoutCommands, CreatedLayoutIsTrimmedAppendedAndActive) {
  seed();
  const std::string created = call(
      "create_layout",
      fmt::format(R"({{"request":{{"projectId":"{}","name":"  Review  ","kind":null}}}})", kP));
  ASSERT_TRUE(created.starts_with(R"(ok {"layoutId":")")) << created;
  const std::string id = created.substr(16, 36);
  EXPECT_EQ(call("list_layouts", fmt::format(R"({{"projectId":"{}"}})", kP)),
            fmt::format(R"(ok {{"layouts":[{{"id":"{}","name":"Main","kind":"terminal"}},)"
                        R"({{"id":"{}","name":"Git","kind":"gitGraph"}},)"
                        R"({{"id":"{}","name":"Review","kind":"terminal"}}],"activeId":"{}"}})",
                        kA, kB, id, id));
}

TEST_F(LayoutCommands, ProjectWithoutDocumentGetsDefaultLayout) {
  const std::string listed = call("list_layouts", fmt::format(R"({{"projectId":"{}"}})", kP));
  auto value = json::parse(listed.substr(3));
  ASSERT_TRUE(value) << listed;
  const auto& layouts = value->find("layouts")->as_array();
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0].find("name")->as_string(), "Default");
  EXPECT_EQ(layouts[0].find("id")->as_string(), value->find("activeId")->as_string());
  EXPECT_FALSE(file().empty());
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// Opening a project leaves an agent in one of its cells, the one that
// keeps its conversation and running mark, and writes nothing when no
// agent is doubled.
TEST_F(LayoutCommands, OpeningProjectReconcilesDoubledAgents) {
  tree_a = LayoutTree{LeafCell{id_of<domain::NodeId>(kN1), std::nullopt, id_of<domain::AgentId>(kG),
                               "first", std::nullopt, true}};
  const auto doubled =
      tree_a.split(id_of<domain::NodeId>(kN1), Direction::Row,
                   LeafCell{id_of<domain::NodeId>(kN3), std::nullopt, id_of<domain::AgentId>(kG),
                            "conv", std::nullopt, true},
                   id_of<domain::NodeId>(kC));
  ASSERT_TRUE(doubled);
  tree_a = *doubled;
  seed();
  const std::string project_answer =
      fmt::format(R"(ok {{"id":"{}","name":"proj","root":"{}","remote":{{"kind":"local"}},)"
                  R"("createdAt":1700000000000}})",
                  kP, project.root.text());
  EXPECT_EQ(call("open_project", fmt::format(R"({{"projectId":"{}"}})", kP)), project_answer);
  const std::string reconciled = file();
  EXPECT_NE(reconciled, "");
  auto loaded = call("load_layout", fmt::format(R"({{"projectId":"{}"}})", kP));
  const auto once = doubled->reconcile_duplicate_agents().set_cell_agent(id_of<domain::NodeId>(kN3),
                                                                         std::nullopt);
  ASSERT_TRUE(once);
  EXPECT_EQ(loaded, "ok " + tree_json(*once));
  EXPECT_EQ(once->agent_leaves().size(), 1u);
  EXPECT_NE(loaded, "ok " + tree_json(*doubled));
  // Nothing doubled any more: the second opening writes nothing.
  std::filesystem::last_write_time(project.root.text() + "/.kavoi/layouts.json",
                                   std::filesystem::file_time_type{});
  EXPECT_EQ(call("open_project", fmt::format(R"({{"projectId":"{}"}})", kP)), project_answer);
  EXPECT_EQ(std::filesystem::last_write_time(project.root.text() + "/.kavoi/layouts.json"),
            std::filesystem::file_time_type{});
}

TEST_F(LayoutCommands, MoveTabOpensWindowOfItsOwn) {
  domain::layout::Workspace ws;
  const auto tab1 = id_of<domain::TabId>("dddddddd-0000-4000-8000-000000000001");
  const auto tab2 = id_of<domain::TabId>("dddddddd-0000-4000-8000-000000000002");
  const auto win = id_of<domain::WindowId>("eeeeeeee-0000-4000-8000-000000000001");
  ws.windows.push_back(
      {win,
       {{tab1, id_of<domain::ProjectId>(kP), tree_a}, {tab2, id_of<domain::ProjectId>(kP), tree_b}},
       tab1});
  ASSERT_TRUE(core->ports->project_store->save_workspace(ws));

  EXPECT_EQ(call("move_tab_to_new_window", R"({"tabId":"abc"})"),
            err("INVALID", "invalid tab id: abc"));
  EXPECT_EQ(call("move_tab_to_new_window", fmt::format(R"({{"tabId":"{}"}})", kUnknown)),
            err("NOT_FOUND", fmt::format("not found: tab {}", kUnknown)));
  EXPECT_TRUE(shell->windows.empty());

  const std::string moved =
      call("move_tab_to_new_window", R"({"tabId":"dddddddd-0000-4000-8000-000000000001"})");
  auto saved = core->ports->project_store->load_workspace();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->windows.size(), 2u);
  const std::string new_id = fmt::format("{}", saved->windows[1].id);
  EXPECT_EQ(moved, fmt::format(R"(ok {{"newWindowId":"{}"}})", new_id));
  EXPECT_EQ(saved->windows[0].active_tab, tab2);
  ASSERT_TRUE(shell->windows.contains("win-" + new_id));
  const WindowSpec& spec = shell->windows.at("win-" + new_id).spec;
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Kavo");
  EXPECT_EQ(spec.width, 1280u);
  EXPECT_EQ(spec.height, 800u);
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::layouts_test
