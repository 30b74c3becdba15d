#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "application/agent/catalogue.hpp"
#include "application/project/context.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/dto/workspace.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/work/background_task.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::projects_test {
namespace {

using infrastructure::testing::slurp;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kQ = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kProfile = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct ProjectCommands : CommandTest {
  std::string project_json(const domain::Project& p) {
    return fmt::format(R"({{"id":"{}","name":"{}","root":"{}","remote":{{"kind":"local"}},)"
                       R"("createdAt":1700000000000}})",
                       p.id, p.name, p.root.text());
  }
};

TEST_F(ProjectCommands, ListsProjectsAndFirstRunState) {
  EXPECT_EQ(call("list_projects", "{}"), "ok []");
  const std::string first = json::write_compact(
      backend::dto::FirstRunStateDto{true, application::selectable_reference_profiles()});
  EXPECT_EQ(call("first_run_state", "{}"), "ok " + first);
  ASSERT_TRUE(core->ports->profile_store->mark_configured());
  EXPECT_EQ(call("first_run_state", "{}"),
            "ok " + json::write_compact(backend::dto::FirstRunStateDto{
                        false, application::selectable_reference_profiles()}));

  const auto b = add_project("beta", std::string(kQ));
  const auto a = add_project("alpha", std::string(kP));
  EXPECT_EQ(call("list_projects", "{}"),
            fmt::format("ok [{},{}]", project_json(b), project_json(a)));
}

// Reading and replacing the project's context document, and the answers
// of a project that cannot be resolved.
TEST_F(ProjectCommands, ContextDocument) {
  const auto p = add_project("proj", std::string(kP));
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"read_project_context", fmt::format(R"({{"projectId":"{}"}})", kP), R"(ok "")"},
      {"update_project_context",
       fmt::format(R"({{"request":{{"projectId":"{}","content":"# Goal\n  keep  \n"}}}})", kP),
       "ok null"},
      {"read_project_context", fmt::format(R"({{"projectId":"{}"}})", kP),
       R"(ok "# Goal\n  keep  \n")"},
      {"read_project_context", R"({"projectId":""})", err("INVALID", "invalid project id: ")},
      {"read_project_context", fmt::format(R"({{"projectId":"{} "}})", kP),
       err("INVALID", fmt::format("invalid project id: {} ", kP))},
      {"update_project_context",
       fmt::format(R"({{"request":{{"projectId":"{}","content":"x"}}}})", kUnknown),
       err("NOT_FOUND", "not found: store item")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
  EXPECT_EQ(slurp(p.root.text() + "/.kavoi/CONTEXT.md"), "# Goal\n  keep  \n");
}

// What an agent may leave at the document's name is refused at once with
// the path and the reason, and the window keeps answering: a FIFO is not
// waited on, a link (to /dev/zero or to a file in the project) is not
// followed, a file past the bound is not read.
TEST_F(ProjectCommands, ContextDocumentPlantedByAnAgent) {
  const auto p = add_project("proj", std::string(kP));
  const std::string doc = p.root.text() + "/.kavoi/CONTEXT.md";
  const std::string read = fmt::format(R"({{"projectId":"{}"}})", kP);
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string answer;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(doc.c_str(), 0600), 0); },
       err("FILESYSTEM", "filesystem error: " + doc + " is a FIFO, not a regular file")},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", doc.c_str()), 0); },
       err("FILESYSTEM",
           "filesystem error: " + doc + " is a link, and no link is followed in the project")},
      {"link inside the project",
       [&] {
         infrastructure::testing::spit(p.root.text() + "/notes.md", "# Notes\n");
         ASSERT_EQ(::symlink("../notes.md", doc.c_str()), 0);
       },
       err("FILESYSTEM",
           "filesystem error: " + doc + " is a link, and no link is followed in the project")},
      {"past the bound",
       [&] {
         infrastructure::testing::spit(doc, "");
         std::filesystem::resize_file(doc, application::kProjectContextMaxBytes + 1);
       },
       err("FILESYSTEM", fmt::format("filesystem error: {} is larger than {} bytes, the most "
                                     "read here",
                                     doc, application::kProjectContextMaxBytes))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(p.root.text() + "/.kavoi");
    std::filesystem::remove(doc);
    c.plant();
    EXPECT_EQ(call("read_project_context", read), c.answer);
    EXPECT_EQ(call("list_projects", "{}"), fmt::format("ok [{}]", project_json(p)));
  }
}

TEST_F(ProjectCommands, AgentManifestAndContexts) {
  add_project("proj", std::string(kP));
  EXPECT_EQ(call("list_agents", fmt::format(R"({{"projectId":"{}"}})", kP)), "ok []");
  const std::string made =
      call("create_agent",
           fmt::format(R"({{"request":{{"projectId":"{}","name":"Revue Code","profileId":"{}"}}}})",
                       kP, kProfile));
  ASSERT_TRUE(made.starts_with(R"(ok {"id":")")) << made;
  const std::string agent = made.substr(10, 36);
  EXPECT_EQ(
      made,
      fmt::format(
          R"(ok {{"id":"{}","name":"Revue Code","contextPath":"agents/revue-code.md",)"
          R"("profileId":"{}","origin":{{"type":"scratch"}},"synchronized":false,"skills":[]}})",
          agent, kProfile));
  EXPECT_EQ(call("list_agents", fmt::format(R"({{"projectId":"{}"}})", kP)),
            "ok [" + made.substr(3) + "]");
  EXPECT_EQ(take_events(), std::vector<std::string>{
                               fmt::format(R"({{"type":"layoutChanged","projectId":"{}"}})", kP)});

  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"read_agent_context", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, agent),
       R"(ok {"content":""})"},
      {"update_agent_context",
       fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","content":" Tu relis.\n"}}}})",
                   kP, agent),
       "ok null"},
      {"read_agent_context", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, agent),
       R"(ok {"content":" Tu relis.\n"})"},
      {"read_agent_context", fmt::format(R"({{"projectId":"{}","agentId":"a1"}})", kP),
       err("INVALID", "invalid agent id: a1")},
      {"create_agent",
       fmt::format(R"({{"request":{{"projectId":"{}","name":"X","profileId":"p"}}}})", kP),
       err("INVALID", "invalid profile id: p")},
      {"delete_agent", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kUnknown),
       err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {"delete_agent", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kUnknown, agent),
       err("NOT_FOUND", "not found: store item")},
      {"delete_agent", fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, agent), "ok null"},
      {"list_agents", fmt::format(R"({{"projectId":"{}"}})", kP), "ok []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

// An agent made from a template follows it: drift shows once the template
// moves on, and a sync brings the agent's context to the template's.
TEST_F(ProjectCommands, TemplateAgentsDriftAndSync) {
  const auto p = add_project("proj", std::string(kP));
  const auto tid = id_of<domain::TemplateId>("44444444-4444-4444-8444-444444444444");
  auto tpl = domain::AgentTemplate::create(tid, "Relecteur", "v1 text",
                                           id_of<domain::ProfileId>(kProfile));
  ASSERT_TRUE(tpl);
  ASSERT_TRUE(core->ports->template_store->save(*tpl));
  const std::string pid = fmt::format(R"("projectId":"{}")", kP);

  EXPECT_EQ(call("create_agent_from_template",
                 fmt::format(R"({{"request":{{{},"templateId":"t","synchronized":true}}}})", pid)),
            err("INVALID", "invalid template id: t"));
  const std::string made =
      call("create_agent_from_template",
           fmt::format(R"({{"request":{{{},"templateId":"{}","synchronized":true}}}})", pid, tid));
  ASSERT_TRUE(made.starts_with(R"(ok {"id":")")) << made;
  const std::string agent = made.substr(10, 36);
  EXPECT_TRUE(made.find(R"("name":"Relecteur")") != std::string::npos) << made;
  EXPECT_EQ(call("detect_agent_drift", "{" + pid + "}"), "ok []");

  ASSERT_TRUE(core->ports->template_store->save(tpl->with_updated_content("v2 text")));
  EXPECT_EQ(call("detect_agent_drift", "{" + pid + "}"),
            fmt::format(R"(ok [{{"agentId":"{}","from":1,"to":2}}])", agent));
  const std::string sync_args = fmt::format(R"({{"request":{{{},"agentId":"{}"}}}})", pid, agent);
  EXPECT_EQ(call("sync_agent_with_template", sync_args), R"(ok {"synced":true,"version":2})");
  EXPECT_EQ(call("read_agent_context", fmt::format(R"({{{},"agentId":"{}"}})", pid, agent)),
            R"(ok {"content":"v2 text"})");
  EXPECT_EQ(call("detect_agent_drift", "{" + pid + "}"), "ok []");
  EXPECT_EQ(call("sync_agent_with_template",
                 fmt::format(R"({{"request":{{{},"agentId":"{}"}}}})", pid, kUnknown)),
            err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown)));
}

// Opening reconciles the live state: active rows of agents that no longer
// run go back to idle, marked stale; finished rows stay.
TEST_F(ProjectCommands, OpeningMarksOrphanedLiveStateStale) {
  const auto p = add_project("proj", std::string(kP));
  infrastructure::store::live_state::FsLiveStateStore live(p.root.text());
  const auto working = id_of<domain::AgentId>("cccccccc-0000-4000-8000-000000000001");
  const auto done = id_of<domain::AgentId>("cccccccc-0000-4000-8000-000000000002");
  ASSERT_TRUE(live.upsert(
      {working, std::nullopt, "relire", domain::WorkStatus::Working, "50%", std::nullopt, 5}));
  ASSERT_TRUE(live.upsert(
      {done, std::nullopt, "fini", domain::WorkStatus::Done, std::nullopt, std::nullopt, 6}));
  const std::int64_t before = core->ports->clock->now_millis();
  EXPECT_EQ(call("open_project", fmt::format(R"({{"projectId":"{}"}})", kP)),
            "ok " + project_json(p));
  auto state_after = live.load();
  ASSERT_TRUE(state_after);
  ASSERT_EQ(state_after->entries.size(), 2u);
  const auto& stale = state_after->entries[0];
  EXPECT_EQ(stale.status, domain::WorkStatus::Idle);
  EXPECT_EQ(stale.progress, std::string(domain::kStaleProgress));
  EXPECT_EQ(stale.intent, "relire");
  EXPECT_GE(stale.updated_at_ms, static_cast<std::uint64_t>(before));
  EXPECT_EQ(state_after->entries[1].status, domain::WorkStatus::Done);
  EXPECT_EQ(state_after->entries[1].updated_at_ms, 6u);

  EXPECT_EQ(call("open_project", R"({"projectId":"zz"})"),
            err("INVALID", "invalid project id: zz"));
  EXPECT_EQ(call("open_project", fmt::format(R"({{"projectId":"{}"}})", kUnknown)),
            err("NOT_FOUND", "not found: store item"));
}

// Opening fails the tasks an earlier process left running, and spares the
// ones whose commands this process still runs.
TEST_F(ProjectCommands, OpeningSparesTasksRunningHere) {
  const auto p = add_project("proj", std::string(kP));
  const auto owner = id_of<domain::AgentId>("cccccccc-0000-4000-8000-000000000001");
  auto running = [&](std::string_view id) {
    auto task = domain::BackgroundTask::create(
        id_of<domain::TaskId>(id), p.id, owner, domain::CommandTask{"build"},
        domain::BackgroundTaskWakePolicy::WakeOwner, 10, std::nullopt);
    EXPECT_TRUE(task);
    auto run = task->transition(domain::BackgroundTaskState::Running, 11);
    EXPECT_TRUE(run);
    return *run;
  };
  const auto here = running("77777777-0000-4000-8000-000000000001");
  const auto left = running("77777777-0000-4000-8000-000000000002");
  auto queued_here = here;
  queued_here.state = domain::BackgroundTaskState::Queued;
  queued_here.updated_at_ms = 10;
  ASSERT_TRUE(core->background->background_tasks->create(queued_here));
  ASSERT_TRUE(core->background->background_tasks->save(here));
  auto store = core->background->background_tasks->store_for_project(p.id);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->create(left));

  for (int opening = 0; opening < 2; ++opening) {
    EXPECT_EQ(call("open_project", fmt::format(R"({{"projectId":"{}"}})", kP)),
              "ok " + project_json(p));
    auto still = core->background->background_tasks->get(here.id);
    ASSERT_TRUE(still && *still);
    EXPECT_EQ((*still)->state, domain::BackgroundTaskState::Running);
    auto lost = core->background->background_tasks->get(left.id);
    ASSERT_TRUE(lost && *lost);
    EXPECT_EQ((*lost)->state, domain::BackgroundTaskState::Failed);
    EXPECT_NE(json::write_compact(**lost).find(
                  "background task lost its runtime handle during Kavo restart"),
              std::string::npos);
  }
}

// Over a core whose projects have an MCP socket in the temporary folder.
struct McpProjectCommands : ProjectCommands {
  McpProjectCommands() {
    router.reset();
    state.reset();
    core->shutdown();
    backend::core::CoreSettings s;
    s.env.home = dir.path() + "/home";
    s.env.appimage = dir.path() + "/Kavo.AppImage";
    s.mcp_endpoint = [root = dir.path()](domain::ProjectId id) -> std::optional<std::string> {
      return fmt::format("{}/mcp/{}.sock", root, id.to_string());
    };
    core =
        std::shared_ptr<backend::core::BackendCore>(backend::core::BackendCore::build(data(), s));
    state = std::make_shared<AppState>(
        core, std::make_shared<CoreShellBackend>(core),
        EmbeddedServerController::with_resource_dir(data(), std::nullopt));
    router = std::make_unique<ipc::Router>([](std::function<void()> task) { task(); },
                                           [this] { return state; });
    register_workspace_commands(*router, shell, state);
  }
};

// Opening starts the project's request watcher and MCP server, once
// however often it is opened.
TEST_F(McpProjectCommands, OpeningStartsWatcherAndServerOnce) {
  const auto p = add_project("proj", std::string(kP));
  const std::string socket = fmt::format("{}/mcp/{}.sock", dir.path(), p.id.to_string());
  EXPECT_TRUE(core->runtime->open_project_ids().empty());
  EXPECT_EQ(call("open_project", R"({"projectId":"zz"})"),
            err("INVALID", "invalid project id: zz"));
  EXPECT_FALSE(core->runtime->has_mcp_server(p.id));
  for (int opening = 0; opening < 2; ++opening) {
    EXPECT_EQ(call("open_project", fmt::format(R"({{"projectId":"{}"}})", kP)),
              "ok " + project_json(p));
    EXPECT_EQ(core->runtime->open_project_ids(), std::vector<domain::ProjectId>{p.id});
    EXPECT_TRUE(core->runtime->has_mcp_server(p.id));
    EXPECT_TRUE(std::filesystem::exists(socket));
  }
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::projects_test
