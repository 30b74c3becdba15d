// Creating and closing projects through the router, over a real core: the
// folders and documents left behind, the registry, the events and the
// project's watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "application/layout/store.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/shared.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::project_lifecycle_test {
namespace {

using infrastructure::testing::slurp;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";
constexpr std::string_view kLayout = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kSplit = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kCellA = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr std::string_view kCellB = "aaaaaaaa-0000-4000-8000-000000000004";
constexpr std::string_view kAgentA = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kAgentB = "bbbbbbbb-0000-4000-8000-000000000002";

struct ProjectLifecycle : CommandTest {
  std::string create(std::string_view name, std::string_view root, std::string_view extra = "") {
    return call("create_project",
                fmt::format(R"({{"request":{{"name":"{}","root":"{}"{}}}}})", name, root, extra));
  }
  std::string close(std::string_view id) {
    return call("close_project", fmt::format(R"({{"projectId":"{}"}})", id));
  }
  bool watched(domain::ProjectId id) {
    const auto open = core->runtime->open_project_ids();
    return std::find(open.begin(), open.end(), id) != open.end();
  }
  std::string layouts_path(const domain::Project& p) {
    return p.root.text() + "/.kavoi/layouts.json";
  }
};

// Refusals leave nothing behind and start no watch; a creation writes the
// meta document, registers the project last, announces it once and starts
// its watch; the same root on the same remote is refused afterwards.
TEST_F(ProjectLifecycle, CreatesAProjectOncePerRootAndRemote) {
  const std::string root = dir.path() + "/work/demo";
  struct Case {
    std::string name;
    std::string root;
    std::string answer;
  };
  const std::vector<Case> refused{
      {"Demo", "   ", err("INVALID", "invalid input: field `project.root` must not be empty")},
      {"Demo", "rel/demo", err("INVALID", "invalid input: path `rel/demo` must be absolute")},
      {R"( \t)", root, err("INVALID", "invalid input: field `project.name` must not be empty")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(create(c.name, c.root), c.answer);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(call("list_projects", "{}"), "ok []");
  EXPECT_TRUE(core->runtime->open_project_ids().empty());
  EXPECT_EQ(take_events(), std::vector<std::string>{});

  const auto before = add_project("first", std::string(kP));
  const std::string made = create(" Demo ", root, R"(,"defaultProfileId":"p-1")");
  ASSERT_TRUE(made.starts_with(R"(ok {"id":")")) << made;
  const auto meta = json::parse(slurp(root + "/.kavoi/project.json"));
  ASSERT_TRUE(meta) << slurp(root + "/.kavoi/project.json");
  // Members of the meta document as written, "<absent>" when missing.
  auto field = [&](std::string_view key) {
    const json::Value* v = meta->find(key);
    return v != nullptr ? json::write_compact(*v) : std::string("<absent>");
  };
  const std::string id = field("id").substr(1, 36);
  EXPECT_EQ(field("name"), R"(" Demo ")");
  EXPECT_EQ(field("defaultProfileId"), R"("p-1")");
  const std::string project_json =
      fmt::format(R"({{"id":"{}","name":" Demo ","root":"{}","remote":{{"kind":"local"}},)"
                  R"("createdAt":{}}})",
                  id, root, field("createdAt"));
  EXPECT_EQ(made, "ok " + project_json);
  EXPECT_EQ(call("list_projects", "{}"),
            fmt::format(R"(ok [{{"id":"{}","name":"first","root":"{}","remote":{{"kind":"local"}},)"
                        R"("createdAt":1700000000000}},{}])",
                        before.id, before.root.text(), project_json));
  EXPECT_EQ(take_events(), std::vector<std::string>{
                               fmt::format(R"({{"type":"projectCreated","projectId":"{}"}})", id)});
  EXPECT_TRUE(watched(id_of<domain::ProjectId>(id)));

  // The duplicate check runs before the name's.
  const std::string kept = slurp(root + "/.kavoi/project.json");
  for (std::string_view name : {"Again", " "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create(name, root),
              err("INVALID", fmt::format("invalid input: a project already exists at {} for this "
                                         "remote",
                                         root)));
  }
  EXPECT_EQ(slurp(root + "/.kavoi/project.json"), kept);
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// Closing records, per cell, whether a terminal session is attached to it
// (whatever agent runs there), stops the project's watcher, and answers
// null for any well-formed id; a malformed id stops nothing.
TEST_F(ProjectLifecycle, ClosingRecordsRunningCellsAndStopsTheWatch) {
  const auto project = add_project("proj", std::string(kP));
  std::filesystem::create_directories(project.root.text() + "/.kavoi");
  {
    std::ofstream out(layouts_path(project));
    out << fmt::format(
        R"({{"version":1,"activeId":"{0}","layouts":[{{"id":"{0}","name":"Main","kind":"terminal",)"
        R"("tree":{{"root":{{"type":"split","node":{{"id":"{1}","direction":"row","children":[)"
        R"({{"node":{{"type":"leaf","node":{{"id":"{2}","agent":"{4}"}}}},"weight":1}},)"
        R"({{"node":{{"type":"leaf","node":{{"id":"{3}","agent":"{5}","agentWasRunning":true}}}},)"
        R"("weight":1}}]}}}}}}}}]}})",
        kLayout, kSplit, kCellA, kCellB, kAgentA, kAgentB);
  }
  // Agent B runs, but in cell A.
  const auto session = domain::SessionId::new_random();
  state->core->ports->terminal_sessions->insert_in_project(
      project.id, session,
      {session, "/", 24, 80, id_of<domain::NodeId>(kCellA), id_of<domain::AgentId>(kAgentB)});
  core->runtime->ensure_orchestrator_watch(project);
  ASSERT_TRUE(watched(project.id));

  EXPECT_EQ(close("zz"), err("INVALID", "invalid project id: zz"));
  EXPECT_TRUE(watched(project.id));

  auto flags = [&] {
    auto doc = json::read<application::LayoutsDoc>(slurp(layouts_path(project)));
    EXPECT_TRUE(doc) << slurp(layouts_path(project));
    std::vector<bool> out;
    if (!doc || doc->layouts.size() != 1) return out;
    for (std::string_view cell : {kCellA, kCellB}) {
      const auto* leaf = doc->layouts[0].tree.leaf(id_of<domain::NodeId>(cell));
      out.push_back(leaf != nullptr && leaf->agent_was_running);
    }
    return out;
  };
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    EXPECT_EQ(close(kP), "ok null");
    EXPECT_EQ(flags(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(watched(project.id));
  }
  EXPECT_EQ(close(kUnknown), "ok null");
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  // Closing stops no terminal.
  EXPECT_TRUE(state->core->ports->terminal_sessions->session(session).has_value());
  state->core->ports->terminal_sessions->remove(session);
}

// Without an agent cell the layouts document is left as it was written.
TEST_F(ProjectLifecycle, ClosingLeavesLayoutsWithoutAgentsUntouched) {
  const auto project = add_project("proj", std::string(kP));
  std::filesystem::create_directories(project.root.text() + "/.kavoi");
  const std::string doc = fmt::format(
      R"({{"version":1,"activeId":"{0}","layouts":[{{"id":"{0}","name":"Main","kind":"terminal",)"
      R"("tree":{{"root":{{"type":"leaf","node":{{"id":"{1}"}}}}}}}}]}})",
      kLayout, kCellA);
  {
    std::ofstream out(layouts_path(project));
    out << doc;
  }
  EXPECT_EQ(close(kP), "ok null");
  EXPECT_EQ(slurp(layouts_path(project)), doc);
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::project_lifecycle_test
