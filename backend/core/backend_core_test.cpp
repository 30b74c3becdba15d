#include "backend/core/backend_core.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "application/agent/catalogue.hpp"
#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/usecases.hpp"
#include "application/conversation/paginate.hpp"
#include "application/embedder/suggestion.hpp"
#include "application/git/usecases.hpp"
#include "application/health.hpp"
#include "application/issues/usecases.hpp"
#include "application/mcp_tool_permissions.hpp"
#include "application/memory/usecases.hpp"
#include "application/orchestrator/service.hpp"
#include "application/orchestrator/turn_lock.hpp"
#include "application/project/create.hpp"
#include "application/project/open.hpp"
#include "application/sprints/usecases.hpp"
#include "application/template/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/testing/fake_agent_session.hpp"
#include "application/ticket_assistant.hpp"
#include "application/workstate/actions.hpp"
#include "application/workstate/exit_guard.hpp"
#include "application/workstate/project.hpp"
#include "backend/core/endpoint.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/background.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/conversations.hpp"
#include "backend/core/modules/git.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/core/modules/reference_profiles.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/core/reconcile.hpp"
#include "backend/core/resume.hpp"
#include "backend/core/task_router.hpp"
#include "diag/capture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/permission/tool_policy.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/ports/issue_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/model_artifact_downloader.hpp"
#include "domain/ports/model_server_registry.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/ports/template_store.hpp"
#include "infrastructure/background_task/runner.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/store/memory/recall.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

extern char** environ;

namespace kavo::backend::core {
namespace {

domain::ManifestEntry entry(domain::AgentId agent, std::string name, std::string md_path,
                            domain::ProfileId profile) {
  domain::ManifestEntry e;
  e.agent_id = agent;
  e.name = std::move(name);
  e.md_path = std::move(md_path);
  e.profile_id = profile;
  return e;
}

using namespace std::chrono_literals;
using infrastructure::testing::eventually;
using infrastructure::testing::slurp;
using infrastructure::testing::TempDir;
using infrastructure::testing::thread_count;

// Every event `core` publishes from now on, as the doors receive them.
std::unique_ptr<infrastructure::RawEventReceiver> raw_events_of(const BackendCore& core) {
  return std::dynamic_pointer_cast<infrastructure::AsyncBroadcastEventBus>(core.ports->event_bus)
      ->raw_receiver();
}

std::set<std::string> tree(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.insert(e.path().string());
  return out;
}

// Counts wakes and marks the completion delivered, as the wake service
// does after a delivery.
class RecordingWake final : public domain::AgentWakePort {
 public:
  std::shared_ptr<domain::BackgroundTaskStore> tasks;
  Result<void, domain::WakeError> wake_agent(const domain::Project&, domain::AgentId,
                                             const domain::WakeReason& reason) override {
    const auto task = std::get<domain::WakeReason::BackgroundCompletion>(reason.value).task_id;
    (void)tasks->mark_completion_delivered(task);
    std::lock_guard lock(mutex_);
    woken_.push_back(task);
    changed_.notify_all();
    return {};
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return woken_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<domain::TaskId> woken_;
};

std::string socket_of_project(const std::string& dir, domain::ProjectId p) {
  return fmt::format("{}/run/kavo-mcp/{}.sock", dir, project_simple_id(p));
}

// A whole core over a temporary user folder: home, runtime and temporary
// folders and the AppImage path all inside it.
class CoreTest : public ::testing::Test {
 protected:
  CoreSettings settings() {
    CoreSettings s;
    s.env.home = dir.path() + "/home";
    s.env.xdg_runtime_dir = dir.path() + "/run";
    s.env.tmpdir = dir.path() + "/tmp";
    s.env.appimage = dir.path() + "/Kavo.AppImage";
    s.mcp_endpoint = [this](domain::ProjectId p) -> std::optional<std::string> {
      return fmt::format("{}/run/kavo-mcp/{}.sock", dir.path(), project_simple_id(p));
    };
    s.workers.retry_delay = 20ms;
    return s;
  }
  std::string data() const { return dir.path() + "/data"; }

  TempDir dir;
};

TEST_F(CoreTest, BuildWritesNothingAndShutdownJoinsEveryThread) {
  std::filesystem::create_directories(data());
  const auto before_tree = tree(dir.path());
  const std::size_t before = thread_count();
  {
    auto core = BackendCore::build(data(), settings());
    EXPECT_GT(thread_count(), before);
    EXPECT_EQ(tree(dir.path()), before_tree);
    EXPECT_EQ(core->ports->home, dir.path() + "/home");
    EXPECT_EQ(core->memory->active_embedder, domain::EmbedderProfile::none());
    core->shutdown();
    core->shutdown();
  }
  EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count();
  // Dropped without a shutdown: the destructor runs it. Of two stored
  // embedder profiles the last is the active one.
  {
    auto core = BackendCore::build(data(), settings());
    auto first = domain::EmbedderProfile::none();
    first.id = "a";
    auto second = first;
    second.id = "b";
    ASSERT_TRUE(core->memory->embedder_profile_store->save(first));
    ASSERT_TRUE(core->memory->embedder_profile_store->save(second));
  }
  EXPECT_EQ(BackendCore::build(data(), settings())->memory->active_embedder.id, "b");
  EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count();
}

// What one door's use case writes, the others read: one store each, one
// bus for all.
TEST_F(CoreTest, TheDoorsUseCasesShareTheCoresStoresAndBus) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  auto events = raw_events_of(*core);
  const std::string root = dir.path() + "/a";
  std::filesystem::create_directories(root);
  auto created = core->projects->create_project->execute({"a", root, std::nullopt, std::nullopt});
  ASSERT_TRUE(created) << created.error().message();
  const auto project = created->project;
  auto listed = core->projects->list_projects->execute();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->projects, std::vector{project});
  auto opened = core->projects->open_project->execute(project.id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->project, project);
  auto next = events->try_next();
  ASSERT_TRUE(std::holds_alternative<domain::DomainEvent>(next));
  EXPECT_TRUE(std::holds_alternative<domain::DomainEvent::ProjectCreated>(
      std::get<domain::DomainEvent>(next).value));

  application::issues::CreateIssueInput issue;
  issue.project = project;
  issue.title = "first";
  issue.actor = domain::IssueActorUser{};
  auto ticket = core->tickets->create_issue->execute(issue);
  ASSERT_TRUE(ticket) << ticket.error().message();
  auto read = core->tickets->read_issue->execute({project, domain::IssueRef(ticket->number)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "first");
  auto sprint = core->tickets->create_sprint->execute(
      {project, "s1", std::nullopt, domain::IssueActorUser{}});
  ASSERT_TRUE(sprint) << sprint.error().message();
  auto sprints = core->tickets->list_sprints->execute({project});
  ASSERT_TRUE(sprints);
  ASSERT_EQ(sprints->size(), 1u);
  EXPECT_EQ((*sprints)[0].sprint.name, "s1");

  ASSERT_TRUE(core->templates->create_template->execute(
      {"t", "# t", application::reference_profile_id("claude")}));
  auto templates = core->templates->list_templates->execute();
  ASSERT_TRUE(templates);
  ASSERT_EQ(templates->size(), 1u);
  EXPECT_EQ((*templates)[0].name, "t");

  EXPECT_EQ(core->configuration->list_reference_profiles->execute().profiles,
            application::selectable_reference_profiles());
  ASSERT_TRUE(core->configuration->save_profile->execute(application::reference_profiles()[0]));
  auto profiles = core->configuration->list_profiles->execute();
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->profiles, std::vector{application::reference_profiles()[0]});

  auto tools = core->configuration->read_mcp_tool_permissions->execute(project);
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(tools->catalogue.known().size(), 30u);

  ASSERT_TRUE(core->git->git_init->execute(root, project.id));
  auto status = core->git->git_status->execute(root);
  EXPECT_TRUE(status) << status.error().message();

  // The desktop's panels: health, work state, a conversation page, the exit
  // guard, a terminal opened, written, resized and closed in one registry.
  auto health = core->work_state->health->execute("n");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->version, application::kAppVersion);
  EXPECT_EQ(health->note, "n");
  auto work = core->work_state->get_project_work_state->execute(project);
  ASSERT_TRUE(work) << work.error().message();
  EXPECT_TRUE(work->agents.empty());
  auto guard = core->work_state->get_app_exit_work_guard_state->execute({project});
  ASSERT_TRUE(guard) << guard.error().message();
  EXPECT_FALSE(guard->has_work_in_progress);
  auto page = core->conversations->read_conversation_page->execute(
      root, domain::ConversationId::new_random(), 0, domain::PageCursor{});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->turns.empty());
  auto terminal = core->terminals->open_terminal->execute({root, {}, "/bin/cat", 24, 80});
  ASSERT_TRUE(terminal) << terminal.error().message();
  EXPECT_EQ(core->ports->terminal_sessions->handles(), std::vector{terminal->id});
  EXPECT_TRUE(core->terminals->write_to_terminal->execute({{'x', '\n'}, terminal->id}));
  EXPECT_TRUE(core->terminals->resize_terminal->execute({terminal->id, 30, 100}));
  EXPECT_TRUE(core->terminals->close_terminal->execute(terminal->id));
  EXPECT_TRUE(core->ports->terminal_sessions->handles().empty());

  // The ticket assistant's MCP wiring: the project's socket, its simple id
  // and the requester as given.
  const auto runtime = core->runtime->assistant_runtime_for(project, "ticket-assistant:x:1");
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*runtime, (domain::McpRuntime{dir.path() + "/Kavo.AppImage",
                                          socket_of_project(dir.path(), project.id),
                                          project_simple_id(project.id), "ticket-assistant:x:1"}));
  core->shutdown();
}

// Memory runs on the note store; the active embedder profile, read once at
// build, chooses the recall: index order without an embedder, adaptive with
// one, whose stub embedder fails so that index order stands and no vectors
// are written.
TEST_F(CoreTest, MemoryRunsOnTheNoteStoreAndTheProfileChoosesTheRecall) {
  namespace memory = infrastructure::store::memory;
  std::filesystem::create_directories(data());
  const std::string root_text = dir.path() + "/p";
  std::filesystem::create_directories(root_text);
  const auto root = *domain::ProjectPath::create(root_text);
  const auto recalled = [&](BackendCore& core, std::uint64_t budget) {
    auto got = core.memory->recall_memory->execute({root, "anything", budget});
    std::vector<std::string> slugs;
    if (got)
      for (const auto& e : *got) slugs.push_back(e.slug.text());
    return slugs;
  };
  {
    auto core = BackendCore::build(data(), settings());
    EXPECT_TRUE(std::dynamic_pointer_cast<memory::NaiveMemoryRecall>(core->memory->memory_recall));
    for (const char* slug : {"a", "b", "c"})
      ASSERT_TRUE(core->memory->create_memory->execute(
          {root, slug, "hook text", "body", domain::MemoryType::Project}));
    EXPECT_EQ(slurp(root_text + "/.kavoi/memory/b.md"),
              "---\nname: b\ndescription: hook text\nmetadata:\n  type: project\n---\nbody");
    EXPECT_EQ(slurp(root_text + "/.kavoi/memory/MEMORY.md"),
              "# Memory Index\n\n- [a](a.md) \u2014 hook text\n- [b](b.md) \u2014 hook text\n"
              "- [c](c.md) \u2014 hook text\n");
    // Each entry costs 3 ("a" and "hook text": 10 bytes).
    EXPECT_EQ(recalled(*core, 8), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(core->memory->embedder_profile_store->save(*domain::EmbedderProfile::create(
        "e5", "E5", domain::EmbedderStrategy::LocalOnnx, "multilingual-e5-small", std::nullopt,
        std::nullopt, 384)));
    EXPECT_TRUE(std::dynamic_pointer_cast<memory::NaiveMemoryRecall>(core->memory->memory_recall))
        << "a running core keeps its recall";
  }
  auto core = BackendCore::build(data(), settings());
  EXPECT_EQ(core->memory->active_embedder.id, "e5");
  EXPECT_TRUE(std::dynamic_pointer_cast<memory::AdaptiveMemoryRecall>(core->memory->memory_recall));
  EXPECT_EQ(recalled(*core, 9), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(recalled(*core, 8), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(std::filesystem::exists(root_text + "/.kavoi/memory/.index"));
}

// The launch's suggestion check reads each project's answer through the
// prompt store and reports the ONNX models found under the data folder.
TEST_F(CoreTest, TheEmbedderSuggestionReadsTheProjectsAnswerAndTheOnnxFolder) {
  std::filesystem::create_directories(data());
  infrastructure::testing::spit(
      data() + "/embedders/onnx/intfloat-Multilingual-E5-Small/model.onnx", "x");
  // 300 entries of 12 tokens each: over the threshold of 2048.
  std::string index = "# Memory Index\n\n";
  for (int i = 0; i < 300; ++i)
    index += fmt::format("- [n{:03}](n{:03}.md) \u2014 {}\n", i, i, std::string(40, 'h'));
  struct Folder {
    domain::ProjectId id = domain::ProjectId::new_random();
    std::string root;
  };
  const Folder asked{.root = dir.path() + "/asked"};
  const Folder declined{.root = dir.path() + "/declined"};
  for (const Folder* p : {&asked, &declined})
    infrastructure::testing::spit(p->root + "/.kavoi/memory/MEMORY.md", index);
  auto core = BackendCore::build(data(), settings());
  auto events = raw_events_of(*core);
  const auto path = [](const Folder& p) { return *domain::ProjectPath::create(p.root); };
  ASSERT_TRUE(core->memory->embedder_prompt_store->write(path(declined),
                                                         domain::EmbedderPromptDismissal::Never));
  EXPECT_EQ(slurp(declined.root + "/.kavoi/memory/.embedder-prompt.json"),
            "{\n  \"dismissed\": \"never\"\n}");
  for (const Folder* p : {&asked, &declined, &asked})
    ASSERT_TRUE(core->memory->check_embedder_suggestion->execute(path(*p), p->id));
  std::vector<domain::DomainEvent::EmbedderSuggested> suggested;
  for (auto next = events->try_next(); std::holds_alternative<domain::DomainEvent>(next);
       next = events->try_next())
    if (const auto* e = std::get_if<domain::DomainEvent::EmbedderSuggested>(
            &std::get<domain::DomainEvent>(next).value))
      suggested.push_back(*e);
  EXPECT_EQ(suggested, (std::vector{domain::DomainEvent::EmbedderSuggested{
                           asked.id, false, {"multilingual-e5-small"}, false, false}}));
}

// The model-server adapters: the registry's document in the data folder,
// model files from the hub that KAVO_MODEL_HUB_URL names, cached under the
// data folder.
TEST_F(CoreTest, ModelServersKeepTheirDocumentAndFetchFromTheConfiguredHub) {
  namespace t = infrastructure::testing;
  std::filesystem::create_directories(data());
  t::LoopbackHttpServer hub(
      t::kByPath,
      std::map<std::string, t::HttpReply>{
          {"/api/models/org/repo", t::json_reply(R"({"siblings": [{"rfilename": "m.Q4.gguf"}]})")},
          {"/org/repo/resolve/main/m.Q4.gguf", t::file_reply("GGUF")}});
  auto s = settings();
  s.env.model_hub_url = hub.url();
  auto core = BackendCore::build(data(), s);
  const auto got = core->model_servers->downloader->resolve_hf_model(
      *domain::HfModelRef::create("org/repo:Q4"), domain::ModelArtifactCancel::create(), {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->model_path.text(), data() + "/hf-model-artifacts/org--repo/Q4.gguf");
  EXPECT_EQ(slurp(got->model_path.text()), "GGUF");
  EXPECT_EQ(hub.request_count(), 2u);

  ASSERT_TRUE(core->model_servers->registry->delete_(domain::LocalModelServerId::new_random()));
  EXPECT_EQ(slurp(data() + "/model-servers.json"), "{\n  \"version\": 2,\n  \"servers\": []\n}");
}

TEST_F(CoreTest, AnOpenedProjectIsReconciledAndItsRunFoldersMigrated) {
  std::filesystem::create_directories(data());
  const std::string root = dir.path() + "/project";
  std::filesystem::create_directories(root);
  auto s = settings();
  auto wake = std::make_shared<RecordingWake>();
  s.wake = wake;
  auto core = BackendCore::build(data(), s);
  wake->tasks = core->background->background_tasks;
  const auto project =
      *domain::Project::create(domain::ProjectId::new_random(), "p",
                               *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1);
  ASSERT_TRUE(core->ports->project_store->save_project(project));
  ASSERT_TRUE(core->ports->profile_store->save(application::reference_profiles()[0]));
  const auto agent = domain::AgentId::new_random();
  domain::AgentManifest manifest;
  manifest.agents.push_back(
      entry(agent, "a", "agents/a.md", application::reference_profile_id("claude")));
  ASSERT_TRUE(core->ports->agent_contexts->save_manifest(project, manifest));
  const std::string run = fmt::format("{}/.kavoi/run/{}", root, agent);
  std::filesystem::create_directories(run);

  // A task left running by an earlier process is failed and its owner woken.
  auto lost = *domain::BackgroundTask::create(
      domain::TaskId::new_random(), project.id, agent, domain::CommandTask{"make"},
      domain::BackgroundTaskWakePolicy::WakeOwner, 10, std::nullopt);
  lost = *lost.transition(domain::BackgroundTaskState::Running, 10);
  infrastructure::store::FsBackgroundTaskStore(root).create(lost);
  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(core->background->reconcile_background_tasks->execute(project.id));
  ASSERT_TRUE(wake->wait_for(1));
  EXPECT_EQ((*core->background->background_tasks->get(lost.id))->state,
            domain::BackgroundTaskState::Failed);

  core->runtime->migrate_claude_run_dirs(project);
  const std::string mcp = slurp(run + "/.mcp.json");
  EXPECT_NE(mcp.find(fmt::format("\"command\": \"{}/Kavo.AppImage\"", dir.path())),
            std::string::npos)
      << mcp;
  EXPECT_NE(
      mcp.find(fmt::format("{}/run/kavo-mcp/{}.sock", dir.path(), project_simple_id(project.id))),
      std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(run + "/.claude/settings.local.json"));

  // A command of this process: the completion reaches its owner once.
  const auto task = domain::TaskId::new_random();
  auto running = *domain::BackgroundTask::create(
      task, project.id, agent, domain::CommandTask{"true"},
      domain::BackgroundTaskWakePolicy::WakeOwner, 20, std::nullopt);
  running = *running.transition(domain::BackgroundTaskState::Running, 20);
  ASSERT_TRUE(core->background->background_tasks->create(running));
  domain::BackgroundTaskSpec spec;
  spec.task_id = task;
  spec.kind = domain::CommandTask{"true"};
  spec.project_id = project.id;
  spec.owner_agent_id = agent;
  spec.command = domain::SpawnSpec{};
  spec.command->program = "/bin/true";
  spec.command->cwd = root;
  ASSERT_TRUE(core->background->background_runner->spawn(spec));
  ASSERT_TRUE(wake->wait_for(2));
  EXPECT_TRUE((*core->background->background_tasks->get(task))->completion_delivered);
  // Reopening keeps this process's tasks and hands on nothing delivered.
  ASSERT_TRUE(core->background->reconcile_background_tasks->execute(project.id));
  core->shutdown();
}

TEST_F(CoreTest, ATurnWatchPerAgentReplacedOnRearmAndStopped) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto project = domain::ProjectId::new_random();
  const auto agent = domain::AgentId::new_random();
  const auto claude = application::reference_profiles()[0];
  const auto codex = application::reference_profiles()[1];
  const std::size_t before = thread_count();
  core->runtime->arm_turn_watch(project, "p", agent, claude, std::nullopt);  // relative root
  core->runtime->arm_turn_watch(project, "/p/", agent, codex,
                                std::nullopt);  // not a Claude profile
  EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count();
  core->runtime->arm_turn_watch(project, "/p/", agent, claude, std::nullopt);
  const std::size_t armed = thread_count();
  EXPECT_GT(armed, before);
  core->runtime->arm_turn_watch(project, "/p/", agent, claude, "c1");
  EXPECT_TRUE(eventually([&] { return thread_count() == armed; })) << thread_count();
  core->runtime->stop_turn_watch(project, agent);
  core->runtime->stop_turn_watch(project, agent);
  EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count();
  core->runtime->arm_turn_watch(project, "/p/", agent, claude, std::nullopt);
  core->shutdown();
  EXPECT_TRUE(eventually([&] { return thread_count() < armed; })) << thread_count();
}

// A project of one Claude agent, "worker", stored in the core's folder.
struct Opened {
  domain::Project project;
  domain::AgentId agent = domain::AgentId::new_random();
  std::string root;
};

Opened make_project(BackendCore& core, const std::string& root) {
  std::filesystem::create_directories(root);
  Opened o;
  o.root = root;
  o.project =
      *domain::Project::create(domain::ProjectId::new_random(), "p",
                               *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1);
  EXPECT_TRUE(core.ports->project_store->save_project(o.project));
  EXPECT_TRUE(core.ports->profile_store->save(application::reference_profiles()[0]));
  domain::AgentManifest manifest;
  manifest.agents.push_back(
      entry(o.agent, "worker", "agents/worker.md", application::reference_profile_id("claude")));
  EXPECT_TRUE(core.ports->agent_contexts->save_manifest(o.project, manifest));
  return o;
}

// The worker, and each of `others`, made agents of the stand-in Claude
// CLI; the worker gets a context of its own.
void use_stand_in_claude(BackendCore& core, const Opened& a,
                         const std::vector<std::pair<domain::AgentId, std::string>>& others = {}) {
  auto profile = application::reference_profiles()[0];
  profile.id = domain::ProfileId::new_random();
  profile.command = std::string(KAVO_TESTDATA_DIR) + "/claude_turn.sh";
  profile.structured_adapter = domain::StructuredAdapter::Claude;
  ASSERT_TRUE(core.ports->profile_store->save(profile));
  domain::AgentManifest manifest;
  manifest.agents.push_back(
      domain::ManifestEntry{a.agent, "worker", "agents/worker.md", profile.id, {}, false, {}, {}});
  for (const auto& [id, name] : others)
    manifest.agents.push_back(domain::ManifestEntry{
        id, name, fmt::format("agents/{}.md", name), profile.id, {}, false, {}, {}});
  ASSERT_TRUE(core.ports->agent_contexts->save_manifest(a.project, manifest));
  ASSERT_TRUE(core.agents->update_agent_context->execute({a.project, "# worker\n", a.agent}));
}

// The worker's run folder, where its stand-in CLI now answers "noted".
std::string answer_noted(const Opened& a) {
  const std::string run = fmt::format("{}/.kavoi/run/{}", a.root, a.agent);
  infrastructure::testing::spit(run + "/fixture",
                                R"({"type":"system","session_id":"s-1"})"
                                "\n"
                                R"({"type":"result","result":"noted","session_id":"s-1"})"
                                "\n");
  return run;
}

// What a session limit writes when no launch of the agent can be resumed.
std::string no_resume_line(domain::AgentId agent) {
  return fmt::format(
      "[session-limit] no resume planned for agent {}: none of its launches can be resumed", agent);
}

// A command owed to `owner` on its end, as stored running and as the runner
// starts it.
struct OwedCommand {
  domain::BackgroundTask running;
  domain::BackgroundTaskSpec spec;
};

OwedCommand owed_command(domain::TaskId task, domain::ProjectId project, domain::AgentId owner,
                         const std::string& name, std::string program,
                         std::vector<std::string> args, const std::string& cwd) {
  auto running = *domain::BackgroundTask::create(task, project, owner, domain::CommandTask{name},
                                                 domain::BackgroundTaskWakePolicy::WakeOwner, 20,
                                                 std::nullopt);
  running = *running.transition(domain::BackgroundTaskState::Running, 20);
  domain::BackgroundTaskSpec spec;
  spec.task_id = task;
  spec.kind = domain::CommandTask{name};
  spec.project_id = project;
  spec.owner_agent_id = owner;
  spec.command = domain::SpawnSpec{};
  spec.command->program = std::move(program);
  spec.command->args = std::move(args);
  spec.command->cwd = cwd;
  return {std::move(running), std::move(spec)};
}

// A `/bin/true` command of this process, stored running and started; its
// completion is owed to `owner`.
domain::TaskId finish_true_command(BackendCore& core, domain::ProjectId project,
                                   domain::AgentId owner, const std::string& cwd) {
  auto command =
      owed_command(domain::TaskId::new_random(), project, owner, "true", "/bin/true", {}, cwd);
  EXPECT_TRUE(core.background->background_tasks->create(command.running));
  EXPECT_TRUE(core.background->background_runner->spawn(command.spec));
  return command.spec.task_id;
}

std::string joined(const diag::Capture& capture) {
  std::string out;
  for (const auto& line : capture.diag_lines()) out += line + "\n";
  return out;
}

// Drops a request file whole, as an agent's atomic write does.
void drop_request(const std::string& path, std::string_view text) {
  const std::string staged = std::filesystem::path(path).parent_path().parent_path().parent_path() /
                             ("staged-" + std::filesystem::path(path).filename().string());
  infrastructure::testing::spit(staged, text);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::rename(staged, path);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The test client of the MCP server: sends the lines in one write, closes
// its side and gives back what the server wrote until it closed.
std::string mcp_exchange(const std::string& socket, const std::string& lines) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {
      "node",
      std::string(KAVO_TESTDATA_DIR) + "/../../infrastructure/orchestrator/testdata/mcp_client.js",
      socket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(in[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return got;
}

// Every occurrence of each text, in the order given, by its placeholder.
std::string with_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [value, name] : names)
    for (std::size_t at = 0; (at = text.find(value, at)) != std::string::npos; at += name.size())
      text.replace(at, value.size(), name);
  return text;
}

// The run folder compared whole with its golden folder under testdata/:
// the same files, each with the same text once the test's own paths and
// ids are put back as placeholders.
void expect_golden_folder(const std::string& folder, const std::string& golden,
                          const std::vector<std::pair<std::string, std::string>>& names) {
  const auto files = [](const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), root).string());
    return out;
  };
  const std::string expected = std::string(KAVO_TESTDATA_DIR) + "/" + golden;
  const auto got = files(folder);
  EXPECT_EQ(got, files(expected)) << golden;
  for (const auto& file : got)
    if (std::filesystem::exists(expected + "/" + file))
      EXPECT_EQ(with_placeholders(slurp(folder + "/" + file), names), slurp(expected + "/" + file))
          << golden << "/" << file;
    else
      ADD_FAILURE() << golden << "/" << file << " missing; got:\n"
                    << with_placeholders(slurp(folder + "/" + file), names);
}

const std::string kListAgents =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kavo_list_agents","arguments":{}}})"
    "\n";

std::string socket_of(const CoreTest&, const std::string& dir, domain::ProjectId p) {
  return fmt::format("{}/run/kavo-mcp/{}.sock", dir, project_simple_id(p));
}

// A project of projects.json opened as the desktop opens one: its tasks
// reconciled, its watcher and server ensured, its run folders migrated.
TEST_F(CoreTest, OpenProjectsAreWatchedAndServedUntilClosed) {
  std::filesystem::create_directories(data());
  const std::size_t before = thread_count();
  {
    auto core = BackendCore::build(data(), settings());
    EXPECT_TRUE(core->runtime->open_project_ids().empty());
    EXPECT_FALSE(path_exists(dir.path() + "/run"));
    const auto a = make_project(*core, dir.path() + "/a");
    const auto b = make_project(*core, dir.path() + "/b");
    // A Codex agent beside the Claude one.
    const auto coder = domain::AgentId::new_random();
    ASSERT_TRUE(core->ports->profile_store->save(application::reference_profiles()[1]));
    auto manifest = *core->ports->agent_contexts->load_manifest(a.project);
    manifest.agents.push_back(domain::ManifestEntry{coder,
                                                    "coder",
                                                    "agents/coder.md",
                                                    application::reference_profiles()[1].id,
                                                    {},
                                                    false,
                                                    {},
                                                    {}});
    ASSERT_TRUE(core->ports->agent_contexts->save_manifest(a.project, manifest));
    const std::string socket_a = socket_of(*this, dir.path(), a.project.id);
    const std::string socket_b = socket_of(*this, dir.path(), b.project.id);
    const std::string run_a = fmt::format("{}/.kavoi/run/{}", a.root, a.agent);
    const std::string run_coder = fmt::format("{}/.kavoi/run/{}", a.root, coder);
    std::filesystem::create_directories(run_a);
    std::filesystem::create_directories(run_coder);

    auto opened = core->projects->open_project->execute(a.project.id);
    ASSERT_TRUE(opened) << opened.error().message();
    const auto project = opened->project;
    ASSERT_TRUE(core->background->reconcile_background_tasks->execute(project.id));
    core->runtime->ensure_orchestrator_watch(project);
    core->runtime->ensure_orchestrator_watch(project);
    core->runtime->ensure_orchestrator_watch(b.project);
    core->runtime->migrate_claude_run_dirs(project);
    auto ids = core->runtime->open_project_ids();
    std::sort(ids.begin(), ids.end());
    auto expected = std::vector{a.project.id, b.project.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(core->runtime->has_mcp_server(a.project.id));
    EXPECT_TRUE(path_exists(socket_a));

    // An unidentified client gets the read-only tools: the agent listing.
    const std::string answer =
        mcp_exchange(socket_a, infrastructure::handshake_line(a.project.id, "") + kListAgents);
    EXPECT_NE(answer.find("worker"), std::string::npos) << answer;
    EXPECT_NE(answer.find(a.agent.to_string()), std::string::npos) << answer;
    // The run folders name the project's socket and the bridge.
    const std::vector<std::pair<std::string, std::string>> names = {
        {socket_a, "@SOCKET@"},
        {dir.path() + "/Kavo.AppImage", "@EXE@"},
        {run_a, "@RUN@"},
        {run_coder, "@RUN@"},
        {a.root, "@ROOT@"},
        {project_simple_id(a.project.id), "@PROJECT@"},
        {a.agent.to_string(), "@AGENT@"},
        {coder.to_string(), "@AGENT@"}};
    expect_golden_folder(run_a, "run_folders/claude", names);
    // The Codex text settles on the second migration (it drops the blank
    // line the first left after the entry); from then on nothing is written.
    core->runtime->migrate_claude_run_dirs(project);
    expect_golden_folder(run_coder, "run_folders/codex", names);
    const auto inode = [](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::vector<ino_t> settled = {inode(run_coder + "/.codex/config.toml"),
                                        inode(run_a + "/.mcp.json"),
                                        inode(run_a + "/.claude/settings.local.json")};
    core->runtime->migrate_claude_run_dirs(project);
    EXPECT_EQ(settled, (std::vector<ino_t>{inode(run_coder + "/.codex/config.toml"),
                                           inode(run_a + "/.mcp.json"),
                                           inode(run_a + "/.claude/settings.local.json")}));
    expect_golden_folder(run_a, "run_folders/claude", names);
    expect_golden_folder(run_coder, "run_folders/codex", names);

    // A request file dropped by the agent is answered beside it.
    const std::string request = fmt::format("{}/.kavoi/requests/{}/r1.json", a.root, a.agent);
    drop_request(request, R"({"type":"agent.list"})");
    ASSERT_TRUE(eventually([&] { return path_exists(request + ".response.json"); }));
    const auto response = json::parse(slurp(request + ".response.json"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->find("ok")->as_bool(), true) << slurp(request + ".response.json");

    core->runtime->stop_orchestrator_watch(a.project.id);
    core->runtime->stop_orchestrator_watch(a.project.id);
    EXPECT_EQ(core->runtime->open_project_ids(), std::vector{b.project.id});
    EXPECT_FALSE(path_exists(socket_a));
    EXPECT_TRUE(path_exists(socket_b));
    core->shutdown();
    EXPECT_FALSE(path_exists(socket_b));
    EXPECT_TRUE(core->runtime->open_project_ids().empty());
  }
  EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count();
}

TEST_F(CoreTest, ASecondCoreKeepsItsHandsOffTheFirstsSocketAndEachRequestRunsOnce) {
  std::filesystem::create_directories(data());
  auto first = BackendCore::build(data(), settings());
  auto second = BackendCore::build(data(), settings());
  const auto a = make_project(*first, dir.path() + "/a");
  const std::string socket = socket_of(*this, dir.path(), a.project.id);
  auto first_events = raw_events_of(*first);
  auto second_events = raw_events_of(*second);
  first->runtime->ensure_orchestrator_watch(a.project);
  ASSERT_TRUE(first->runtime->has_mcp_server(a.project.id));
  {
    diag::Capture capture(diag::Capture::Echo::kOff);
    second->runtime->ensure_orchestrator_watch(a.project);
    EXPECT_FALSE(second->runtime->has_mcp_server(a.project.id));
    EXPECT_EQ(second->runtime->open_project_ids(), std::vector{a.project.id});
    EXPECT_NE(joined(capture).find(fmt::format(
                  "[mcp] server not started: project={} err=socket in use by another instance: {}",
                  a.project.id, socket)),
              std::string::npos)
        << joined(capture);
  }
  EXPECT_NE(mcp_exchange(socket, infrastructure::handshake_line(a.project.id, "") + kListAgents)
                .find("worker"),
            std::string::npos);

  constexpr int kRequests = 6;
  for (int i = 0; i < kRequests; ++i)
    drop_request(fmt::format("{}/.kavoi/requests/{}/r{}.json", a.root, a.agent, i),
                 R"({"type":"agent.list"})");
  for (int i = 0; i < kRequests; ++i) {
    const auto response =
        fmt::format("{}/.kavoi/requests/{}/r{}.json.response.json", a.root, a.agent, i);
    ASSERT_TRUE(eventually([&] { return path_exists(response); })) << response;
  }
  // Once both cores have stopped, every request has been published once.
  first->shutdown();
  // The first's socket is gone with it; the second's next open serves.
  EXPECT_FALSE(path_exists(socket));
  second->runtime->ensure_orchestrator_watch(a.project);
  EXPECT_TRUE(second->runtime->has_mcp_server(a.project.id));
  EXPECT_NE(mcp_exchange(socket, infrastructure::handshake_line(a.project.id, "") + kListAgents)
                .find("worker"),
            std::string::npos);
  second->shutdown();
  std::size_t processed = 0;
  for (auto* events : {first_events.get(), second_events.get()})
    for (;;) {
      auto next = events->try_next();
      if (std::holds_alternative<infrastructure::RawEventReceiver::Empty>(next) ||
          std::holds_alternative<infrastructure::RawEventReceiver::Closed>(next))
        break;
      if (const auto* e = std::get_if<domain::DomainEvent>(&next))
        if (std::holds_alternative<domain::DomainEvent::OrchestratorRequestProcessed>(e->value) &&
            std::get<domain::DomainEvent::OrchestratorRequestProcessed>(e->value).source ==
                domain::RequestSource::File)
          ++processed;
    }
  EXPECT_EQ(processed, static_cast<std::size_t>(kRequests));
}

// A window command that opens a project while the core stops: its watcher
// and server go with the core, their threads joined and the socket gone.
TEST_F(CoreTest, AProjectOpenedAfterShutdownEndsWithTheCore) {
  std::filesystem::create_directories(data());
  const std::size_t before = thread_count();
  std::string socket;
  {
    auto core = BackendCore::build(data(), settings());
    const auto a = make_project(*core, dir.path() + "/a");
    socket = socket_of(*this, dir.path(), a.project.id);
    core->shutdown();
    core->runtime->ensure_orchestrator_watch(a.project);
    ASSERT_TRUE(core->runtime->has_mcp_server(a.project.id));
    EXPECT_TRUE(path_exists(socket));
  }
  EXPECT_FALSE(path_exists(socket));
  EXPECT_TRUE(eventually([&] { return thread_count() == before; })) << thread_count();
}

TEST_F(CoreTest, AServerThatCannotBindRegistersNothingAndALaterOpenRetries) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  const std::string socket = socket_of(*this, dir.path(), a.project.id);
  std::filesystem::create_directories(socket);  // a folder holds the path
  {
    diag::Capture capture(diag::Capture::Echo::kOff);
    core->runtime->ensure_orchestrator_watch(a.project);
    EXPECT_FALSE(core->runtime->has_mcp_server(a.project.id));
    EXPECT_NE(joined(capture).find(
                  fmt::format("[mcp] server not started: project={} err=", a.project.id)),
              std::string::npos)
        << joined(capture);
  }
  std::filesystem::remove(socket);
  core->runtime->ensure_orchestrator_watch(a.project);
  EXPECT_TRUE(core->runtime->has_mcp_server(a.project.id));
  // A stale socket file is replaced on the next start.
  core->runtime->stop_mcp_server(a.project.id);
  ASSERT_EQ(::mknod(socket.c_str(), S_IFSOCK | 0600, 0), 0);
  core->runtime->ensure_mcp_server(a.project);
  EXPECT_TRUE(core->runtime->has_mcp_server(a.project.id));
  EXPECT_NE(mcp_exchange(socket, infrastructure::handshake_line(a.project.id, "") + kListAgents)
                .find("worker"),
            std::string::npos);
}

// The owner has no live session: the wake launches it headless through
// the structured launcher, on the stand-in Claude CLI, and its turn takes
// the completion.
TEST_F(CoreTest, AFinishedBackgroundCommandWakesItsOwnerAndIsMarkedDelivered) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  ASSERT_NO_FATAL_FAILURE(use_stand_in_claude(*core, a));
  answer_noted(a);
  ASSERT_EQ(core->ports->structured_sessions->session_for_agent_in_project(a.project.id, a.agent),
            nullptr);
  diag::Capture capture(diag::Capture::Echo::kOff);
  const auto task = finish_true_command(*core, a.project.id, a.agent, a.root);
  ASSERT_TRUE(eventually([&] {
    const auto t = core->background->background_tasks->get(task);
    return t && *t && (*t)->completion_delivered;
  })) << joined(capture);
  const auto session =
      core->ports->structured_sessions->session_for_agent_in_project(a.project.id, a.agent);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->conversation_id(), "s-1");
  // The door's stop ends it; with no awaited agents it goes alone.
  auto stopped = core->orchestrator->stop_live_agent->execute(a.project, a.agent);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->kind, application::LiveSessionKind::Structured);
  EXPECT_EQ(core->ports->structured_sessions->session_for_agent_in_project(a.project.id, a.agent),
            nullptr);
  core->shutdown();
}

// The wake's turn and an ask of the same agent, over the stand-in Claude
// CLI: the ask waits for the wake turn to end instead of entering the
// session beside it, and the agent's later completions are all delivered.
TEST_F(CoreTest, AnAskDuringAWakeTurnWaitsForItAndLaterCompletionsAreDelivered) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  const domain::AgentId lead = domain::AgentId::new_random();
  ASSERT_NO_FATAL_FAILURE(use_stand_in_claude(*core, a, {{lead, "lead"}}));
  const std::string run = answer_noted(a);
  infrastructure::testing::spit(run + "/gate", "");
  diag::Capture capture(diag::Capture::Echo::kOff);
  const auto finish_command = [&] {
    return finish_true_command(*core, a.project.id, a.agent, a.root);
  };
  const auto delivered = [&](domain::TaskId task) {
    const auto t = core->background->background_tasks->get(task);
    return t && *t && (*t)->completion_delivered;
  };

  const auto first = finish_command();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run + "/in-turn"); }))
      << joined(capture);
  std::optional<application::AppResult<application::OrchestratorOutcome>> asked;
  std::jthread asking([&] {
    asked = core->orchestrator->orchestrator->dispatch(
        a.project, domain::OrchestratorCommand{
                       domain::OrchestratorCommand::AgentMessage{"worker", "ping", lead}});
  });
  const auto lock = core->orchestrator->orchestrator->ask_lock_for(a.agent);
  ASSERT_TRUE(eventually([&] { return lock->waiting() == 1; })) << joined(capture);
  infrastructure::testing::spit(run + "/go", "");
  asking.join();
  ASSERT_TRUE(asked->has_value()) << asked->error().message() << joined(capture);
  EXPECT_EQ(*(*asked)->reply, "noted");
  ASSERT_TRUE(eventually([&] { return delivered(first); })) << joined(capture);

  const auto second = finish_command();
  const auto third = finish_command();
  ASSERT_TRUE(eventually([&] { return delivered(second) && delivered(third); })) << joined(capture);
  const domain::RuntimeAgentKey key{a.project.id, a.agent};
  // Marked delivered once sent, the last wake's ticket goes at its turn's end.
  EXPECT_TRUE(eventually([&] { return core->ports->mailbox->pending(key) == 0; }))
      << core->ports->mailbox->pending(key) << joined(capture);
  EXPECT_EQ(joined(capture).find("completion wake failed"), std::string::npos) << joined(capture);
  core->shutdown();
}

// A resume of the agent in its headless session, over the stand-in Claude
// CLI: it waits for the ask turn that runs, its own turn holds the agent
// as an ask's does (the next ask waits for it), each turn retires its own
// ticket, and the agent's later completions are all delivered.
TEST_F(CoreTest, AHeadlessResumeTakesItsTurnBetweenTwoAsks) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  auto events = raw_events_of(*core);
  const auto a = make_project(*core, dir.path() + "/a");
  const domain::AgentId lead = domain::AgentId::new_random();
  ASSERT_NO_FATAL_FAILURE(use_stand_in_claude(*core, a, {{lead, "lead"}}));
  const std::string run = answer_noted(a);
  diag::Capture capture(diag::Capture::Echo::kOff);
  const auto ask = [&](std::string text) {
    return core->orchestrator->orchestrator->dispatch(
        a.project, domain::OrchestratorCommand{
                       domain::OrchestratorCommand::AgentMessage{"worker", std::move(text), lead}});
  };
  // The first ask leaves the worker a headless session; a door's launch of
  // it is what a resume relaunches.
  auto first = ask("start");
  ASSERT_TRUE(first.has_value()) << first.error().message() << joined(capture);
  core->runtime->remember_launch(a.project, a.agent, 24, 80);
  const domain::RuntimeAgentKey key{a.project.id, a.agent};
  const auto lock = core->orchestrator->orchestrator->ask_lock_for(a.agent);

  infrastructure::testing::spit(run + "/gate", "");
  std::optional<application::AppResult<application::OrchestratorOutcome>> before;
  std::jthread asking([&] { before = ask("before"); });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run + "/in-turn"); }))
      << joined(capture);
  std::filesystem::remove(run + "/in-turn");
  const auto cell = domain::NodeId::new_random();
  core->orchestrator->session_limits->confirm_human_resume(a.project.id, a.agent, cell,
                                                           std::nullopt, 1);
  EXPECT_TRUE(eventually([&] { return lock->waiting() == 1; }))
      << "the resume did not wait for the ask's turn" << joined(capture);
  // The resume's turn takes the next gate once the ask's turn has ended.
  infrastructure::testing::spit(run + "/gate", "");
  infrastructure::testing::spit(run + "/go", "");
  asking.join();
  ASSERT_TRUE(before->has_value()) << before->error().message() << joined(capture);
  EXPECT_EQ(*(*before)->reply, "noted");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run + "/in-turn"); }))
      << joined(capture);
  EXPECT_TRUE(lock->is_held());
  EXPECT_EQ(core->ports->structured_sessions->node_for_agent_in_project(a.project.id, a.agent),
            cell);

  std::optional<application::AppResult<application::OrchestratorOutcome>> after;
  std::jthread asking_again([&] { after = ask("after"); });
  EXPECT_TRUE(eventually([&] { return lock->waiting() == 1; }))
      << "the ask did not wait for the resume's turn" << joined(capture);
  infrastructure::testing::spit(run + "/go", "");
  asking_again.join();
  ASSERT_TRUE(after->has_value()) << after->error().message() << joined(capture);
  EXPECT_EQ(*(*after)->reply, "noted");
  EXPECT_TRUE(eventually([&] { return core->ports->mailbox->pending(key) == 0; }))
      << core->ports->mailbox->pending(key) << joined(capture);

  const auto delivered = [&](domain::TaskId task) {
    const auto t = core->background->background_tasks->get(task);
    return t && *t && (*t)->completion_delivered;
  };
  const auto one = finish_true_command(*core, a.project.id, a.agent, a.root);
  const auto two = finish_true_command(*core, a.project.id, a.agent, a.root);
  ASSERT_TRUE(eventually([&] { return delivered(one) && delivered(two); })) << joined(capture);
  EXPECT_TRUE(eventually([&] { return core->ports->mailbox->pending(key) == 0; }))
      << core->ports->mailbox->pending(key) << joined(capture);
  EXPECT_EQ(joined(capture).find("completion wake failed"), std::string::npos) << joined(capture);
  core->shutdown();
  std::size_t resumed = 0;
  for (;;) {
    auto next = events->try_next();
    if (std::holds_alternative<infrastructure::RawEventReceiver::Empty>(next) ||
        std::holds_alternative<infrastructure::RawEventReceiver::Closed>(next))
      break;
    if (const auto* e = std::get_if<domain::DomainEvent>(&next))
      if (const auto* r = std::get_if<domain::DomainEvent::AgentResumed>(&e->value))
        resumed += r->agent_id == a.agent;
  }
  EXPECT_EQ(resumed, 1u);
}

// A resume typed into the agent's terminal holds the agent's turn until
// the terminal reports its turn ended (as the turn watch does): an ask that
// comes meanwhile waits for it, and the resume's ticket goes with its turn.
TEST_F(CoreTest, AnAskDuringATerminalResumeWaitsForItsTurnToEnd) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  const domain::AgentId lead = domain::AgentId::new_random();
  ASSERT_NO_FATAL_FAILURE(use_stand_in_claude(*core, a, {{lead, "lead"}}));
  answer_noted(a);
  // The worker's terminal, in its cell, as a door's launch leaves it.
  const auto cell = domain::NodeId::new_random();
  auto terminal = core->terminals->open_terminal->execute({a.root, {}, "/bin/cat", 24, 80});
  ASSERT_TRUE(terminal) << terminal.error().message();
  const auto handle = core->ports->terminal_sessions->handle(terminal->id);
  ASSERT_TRUE(handle);
  core->ports->terminal_sessions->insert_in_project(
      a.project.id, *handle, domain::TerminalSession{terminal->id, a.root, 24, 80, cell, a.agent});
  const domain::RuntimeAgentKey key{a.project.id, a.agent};
  core->ports->inbox->bind_handle(key, *handle);
  core->runtime->remember_launch(a.project, a.agent, 24, 80);
  diag::Capture capture(diag::Capture::Echo::kOff);

  core->orchestrator->session_limits->confirm_human_resume(a.project.id, a.agent, cell,
                                                           std::nullopt, 1);
  const auto lock = core->orchestrator->orchestrator->ask_lock_for(a.agent);
  ASSERT_TRUE(eventually([&] {
    return lock->is_held() &&
           std::holds_alternative<domain::AgentBusy>(core->ports->inbox->busy_state(key));
  })) << joined(capture);
  EXPECT_EQ(core->ports->mailbox->pending(key), 1u);
  std::optional<application::AppResult<application::OrchestratorOutcome>> asked;
  std::jthread asking([&] {
    asked = core->orchestrator->orchestrator->dispatch(
        a.project, domain::OrchestratorCommand{
                       domain::OrchestratorCommand::AgentMessage{"worker", "ping", lead}});
  });
  EXPECT_TRUE(eventually([&] { return lock->waiting() == 1; }))
      << "the ask did not wait for the resume's turn" << joined(capture);
  core->ports->inbox->turn_ended(key);
  asking.join();
  ASSERT_TRUE(asked->has_value()) << asked->error().message() << joined(capture);
  EXPECT_EQ(*(*asked)->reply, "noted");
  EXPECT_TRUE(eventually([&] { return core->ports->mailbox->pending(key) == 0; }))
      << core->ports->mailbox->pending(key) << joined(capture);
  EXPECT_TRUE(core->terminals->close_terminal->execute(terminal->id));
  core->shutdown();
}

// A resume waiting in line for its agent's turn when the core stops ends
// as cancelled: the stop does not wait for the turn it waited for.
TEST_F(CoreTest, AResumeWaitingForItsTurnEndsAsCancelledWhenTheCoreStops) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  core->runtime->remember_launch(a.project, a.agent, 24, 80);
  // Held here as a running ask holds it.
  const auto lock = core->orchestrator->orchestrator->ask_lock_for(a.agent);
  auto held = lock->acquire(std::chrono::steady_clock::now() + 30s, {});
  ASSERT_EQ(held.status, application::TurnLockWait::Acquired);
  diag::Capture capture(diag::Capture::Echo::kOff);
  core->orchestrator->session_limits->confirm_human_resume(
      a.project.id, a.agent, domain::NodeId::new_random(), std::nullopt, 1);
  EXPECT_TRUE(eventually([&] { return lock->waiting() == 1; })) << joined(capture);
  std::atomic<bool> stopped{false};
  std::jthread unblock([&] {
    if (!eventually([&] { return stopped.load(); })) held.hold = {};
  });
  core->shutdown();
  stopped = true;
  unblock.join();
  EXPECT_TRUE(held.hold.held()) << "the core's stop waited for the turn";
  EXPECT_TRUE(capture.wait_for(
      diag::Sink::kStderr,
      "[session-limit] reprise auto échouée : internal error: resume cancelled: Kavo is stopping",
      30s))
      << joined(capture);
}

// A headless resume's turn still running when the core stops ends with
// it, and frees the agent's turn.
TEST_F(CoreTest, AHeadlessResumeTurnStillRunningEndsWithTheCore) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  ASSERT_NO_FATAL_FAILURE(use_stand_in_claude(*core, a));
  const std::string run = answer_noted(a);
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto first = core->orchestrator->orchestrator->dispatch(
      a.project, domain::OrchestratorCommand{
                     domain::OrchestratorCommand::AgentMessage{"worker", "start", std::nullopt}});
  ASSERT_TRUE(first.has_value()) << first.error().message() << joined(capture);
  core->runtime->remember_launch(a.project, a.agent, 24, 80);
  infrastructure::testing::spit(run + "/gate", "");
  core->orchestrator->session_limits->confirm_human_resume(
      a.project.id, a.agent, domain::NodeId::new_random(), std::nullopt, 1);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run + "/in-turn"); }))
      << joined(capture);
  const auto lock = core->orchestrator->orchestrator->ask_lock_for(a.agent);
  std::atomic<bool> stopped{false};
  std::atomic<bool> let_go{false};
  std::jthread unblock([&] {
    if (eventually([&] { return stopped.load(); })) return;
    let_go = true;
    infrastructure::testing::spit(run + "/go", "");
  });
  core->shutdown();
  stopped = true;
  unblock.join();
  EXPECT_FALSE(let_go.load()) << "the core's stop waited for the resume's turn";
  EXPECT_FALSE(lock->is_held());
}

// The target of an ask, launched headless for it, meets its session limit
// in the ask's turn: it is announced limited, and no resume is planned
// that no launch of it could carry out.
TEST_F(CoreTest, ASessionLimitInAnAskTurnPlansNoResumeItCannotRun) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  ASSERT_NO_FATAL_FAILURE(use_stand_in_claude(*core, a));
  infrastructure::testing::spit(
      fmt::format("{}/.kavoi/run/{}/fixture", a.root, a.agent),
      R"({"type":"system","session_id":"s-1"})"
      "\n"
      R"({"type":"rate_limit_event","rate_limit_info":{"resetsAt":4102444800}})"
      "\n");
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto asked = core->orchestrator->orchestrator->dispatch(
      a.project, domain::OrchestratorCommand{
                     domain::OrchestratorCommand::AgentMessage{"worker", "ping", std::nullopt}});
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message(),
            "process error: le tour s'est clos en limite de session, sans contenu Final");
  EXPECT_EQ(core->orchestrator->session_limits->armed(), 0u);
  EXPECT_TRUE(capture.wait_for(diag::Sink::kDiag, no_resume_line(a.agent), 30s)) << joined(capture);
  core->shutdown();
}

TEST_F(CoreTest, ResumeAndWakeSessionsGoThroughTheirLaunchers) {
  std::filesystem::create_directories(data());
  auto core = BackendCore::build(data(), settings());
  const auto a = make_project(*core, dir.path() + "/a");
  const auto stranger = domain::AgentId::new_random();
  const auto cell = domain::NodeId::new_random();
  AppAgentResumer& resumer = *core->orchestrator->resumer;

  // Never launched through a door since the start.
  auto never = resumer.resume(a.project.id, a.agent, cell, std::nullopt, "go on");
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().message(),
            fmt::format("not found: resume context for agent {}", a.agent));

  // A launch that fails is the resume's failure, unchanged.
  core->runtime->remember_launch(a.project, stranger, 30, 100);
  application::LaunchAgentInput launch;
  launch.project = a.project;
  launch.agent_id = stranger;
  launch.node_id = cell;
  launch.rows = 30;
  launch.cols = 100;
  const auto direct = core->agents->launch_agent->execute(launch);
  ASSERT_FALSE(direct.has_value());
  auto failed = resumer.resume(a.project.id, stranger, cell, std::nullopt, "go on");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), direct.error().message());

  // A live structured session is the wake's session; none is launched.
  auto live =
      std::make_shared<application::testing::FakeAgentSession>(domain::SessionId::new_random());
  core->ports->structured_sessions->insert_in_project(a.project.id, live, a.agent, cell);
  auto woken = core->orchestrator->wake_sessions->session_for_wake(a.project, a.agent);
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->get(), live.get());
  // Without one, a failed headless launch fails the wake with its text.
  auto none = core->orchestrator->wake_sessions->session_for_wake(a.project, stranger);
  ASSERT_FALSE(none.has_value());
  const auto headless = core->agents->structured_launch_agent->execute(
      {a.project, stranger, std::nullopt, 24, 80, std::nullopt, std::nullopt, true});
  ASSERT_FALSE(headless.has_value());
  EXPECT_EQ(none.error().message(), "wake session failed: " + headless.error().message());

  // A session limit of an agent no door launched (a headless ask target)
  // plans no resume that could never run.
  diag::Capture capture(diag::Capture::Echo::kOff);
  core->orchestrator->session_limits->on_rate_limited(a.project.id, a.agent, cell, std::nullopt, 1);
  EXPECT_EQ(core->orchestrator->session_limits->armed(), 0u);
  EXPECT_TRUE(capture.wait_for(diag::Sink::kDiag, no_resume_line(a.agent), 30s)) << joined(capture);
  // One that has lifted already, of an agent a door launched: the core's
  // timer fires at once and its worker resumes the agent, whose launch
  // fails here.
  core->orchestrator->session_limits->on_rate_limited(a.project.id, stranger, cell, std::nullopt,
                                                      1);
  EXPECT_TRUE(capture.wait_for(
      diag::Sink::kStderr,
      fmt::format("[session-limit] reprise auto échouée : {}", direct.error().message()), 30s))
      << joined(capture);
  core->shutdown();
}

// A process holding a core dies by SIGKILL with a command running: the
// next core to open the project fails the task and hands its completion on.
TEST_F(CoreTest, AfterAHolderIsKilledTheNextOpenFailsItsTaskAndHandsTheCompletionOn) {
  std::filesystem::create_directories(data());
  const std::string root = dir.path() + "/a";
  const std::string marker = dir.path() + "/holder-ready";
  const std::string command_pid = dir.path() + "/command-pid";
  domain::ProjectId project_id;
  domain::AgentId agent;
  domain::TaskId task = domain::TaskId::new_random();
  {
    auto core = BackendCore::build(data(), settings());
    const auto a = make_project(*core, root);
    project_id = a.project.id;
    agent = a.agent;
  }
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto core = BackendCore::build(data(), settings());
    auto project = *core->ports->project_store->load_project(project_id);
    auto command = owed_command(task, project_id, agent, "sleep", "/bin/sh",
                                {"-c", "echo $$ > " + command_pid + "; exec sleep 600"}, root);
    if (!core->background->background_tasks->create(command.running)) ::_exit(3);
    if (!core->background->background_runner->spawn(command.spec)) ::_exit(4);
    infrastructure::testing::spit(marker, "ready");
    for (;;) ::pause();
  }
  const bool ready = eventually([&] { return path_exists(marker) && path_exists(command_pid); });
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(ready);
  // The command lost its terminal with its holder; it is not ours to reap.
  const std::string pid_text = slurp(command_pid);
  if (const pid_t command = static_cast<pid_t>(std::strtol(pid_text.c_str(), nullptr, 10));
      command > 0)
    ::kill(command, SIGKILL);

  auto s = settings();
  auto wake = std::make_shared<RecordingWake>();
  s.wake = wake;
  auto core = BackendCore::build(data(), s);
  wake->tasks = core->background->background_tasks;
  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(core->background->reconcile_background_tasks->execute(project_id));
  ASSERT_TRUE(wake->wait_for(1));
  const auto failed = *core->background->background_tasks->get(task);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, domain::BackgroundTaskState::Failed);
  ASSERT_TRUE(failed->result);
  const auto* failure = std::get_if<domain::TaskFailure>(&*failed->result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->error, infrastructure::store::kLostRuntimeText);
  EXPECT_TRUE(failed->completion_delivered);
  core->shutdown();
}

// The ticket tools as the desktop binds them, reduced to an echo of the
// call: the tool, the requester and the ticket asked for.
class EchoTicketTools final : public infrastructure::TicketToolProvider {
 public:
  std::expected<json::Value, infrastructure::TicketToolError> handle_ticket_tool(
      const domain::Project&, std::string_view requester, std::string_view tool,
      json::Value arguments) override {
    const json::Value* ref = arguments.find("ref");
    return json::Value(fmt::format("{} {} {}", tool, requester, ref ? ref->as_string() : ""));
  }
};

std::string tool_call(int id, std::string_view tool, std::string_view arguments) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
      id, tool, arguments);
}

// A ticket assistant opened through the core: its program starts the MCP
// bridge its configuration names, which reaches the project's server on
// the core's socket; the server knows the assistant by its registered
// turn and applies the assistant's policy.
TEST_F(CoreTest, ATicketAssistantReachesTheProjectsServerUnderItsOwnPolicy) {
  std::filesystem::create_directories(data());
  auto s = settings();
  s.env.appimage = std::string(KAVO_TESTDATA_DIR) + "/mcp_bridge.js";
  auto core = BackendCore::build(data(), s);
  core->bind_ticket_tool_provider(std::make_shared<EchoTicketTools>());
  const auto a = make_project(*core, dir.path() + "/a");
  for (const char* title : {"one", "two", "three"}) {
    application::issues::CreateIssueInput issue;
    issue.project = a.project;
    issue.title = title;
    issue.actor = domain::IssueActorUser{};
    ASSERT_TRUE(core->tickets->create_issue->execute(issue));
  }
  domain::AgentProfile profile;
  profile.id = domain::ProfileId::new_random();
  profile.name = "assistant";
  profile.command = std::string(KAVO_TESTDATA_DIR) + "/assistant_cli.js";
  profile.context_injection = domain::ContextInjection(domain::ContextInjection::Stdin{});
  profile.structured_adapter = domain::StructuredAdapter::Claude;
  profile.mcp = domain::McpCapability{*domain::McpConfigStrategy::config_file(".mcp.json"),
                                      domain::McpTransport::Stdio};
  ASSERT_TRUE(core->ports->profile_store->save(profile));
  core->runtime->ensure_orchestrator_watch(a.project);
  ASSERT_TRUE(core->runtime->has_mcp_server(a.project.id));

  auto opened =
      core->tickets->open_ticket_assistant->execute(a.project, domain::IssueRef(3), profile.id);
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string requester =
      domain::ticket_assistant_requester(a.project.id, domain::IssueRef(3));
  EXPECT_EQ(opened->requester, requester);
  auto session = core->ports->structured_sessions->session(opened->session_id);
  ASSERT_NE(session, nullptr);
  auto stream = session->send(tool_call(1, "kavo_ticket_read", R"({"ref":"#2"})") + "\n" +
                              tool_call(2, "kavo_ticket_create", R"({"title":"four"})") + "\n");
  ASSERT_TRUE(stream) << stream.error().message();
  std::string final;
  while (auto event = (*stream)->next())
    if (const auto* f = event->get_if<domain::ReplyEvent::Final>()) final = f->text;
  const auto newline = final.find('\n');
  ASSERT_NE(newline, std::string::npos) << final;
  const auto read = json::parse(final.substr(0, newline));
  const auto refused = json::parse(final.substr(newline + 1));
  ASSERT_TRUE(read && refused) << final;
  const json::Value* result = read->find("result");
  ASSERT_TRUE(result) << final;
  EXPECT_NE(json::write_compact(*result).find("kavo_ticket_read " + requester + " #2"),
            std::string::npos)
      << final;
  const json::Value* error = refused->find("error");
  ASSERT_TRUE(error) << final;
  EXPECT_EQ(
      json::write_compact(*error),
      R"({"code":-32602,"message":"tool `kavo_ticket_create` is not permitted for requester )" +
          requester + R"("})");

  ASSERT_TRUE(core->tickets->close_ticket_assistant->execute(a.project, domain::IssueRef(3)));
  EXPECT_FALSE(core->orchestrator->tool_policies->get_policy(requester));
  core->shutdown();
}

}  // namespace
}  // namespace kavo::backend::core
