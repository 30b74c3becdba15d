#include "backend/core/backend_core.hpp"

#include <dirent.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "application/agent/catalogue.hpp"
#include "backend/core/endpoint.hpp"
#include "diag/capture.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::backend::core {
namespace {

using namespace std::chrono_literals;
using infrastructure::testing::slurp;
using infrastructure::testing::TempDir;

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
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
    EXPECT_EQ(core->home, dir.path() + "/home");
    EXPECT_EQ(core->active_embedder, domain::EmbedderProfile::none());
    core->shutdown();
    core->shutdown();
  }
  EXPECT_EQ(thread_count(), before);
  // Dropped without a shutdown: the destructor runs it. Of two stored
  // embedder profiles the last is the active one.
  {
    auto core = BackendCore::build(data(), settings());
    auto first = domain::EmbedderProfile::none();
    first.id = "a";
    auto second = first;
    second.id = "b";
    ASSERT_TRUE(core->embedder_profile_store->save(first));
    ASSERT_TRUE(core->embedder_profile_store->save(second));
  }
  EXPECT_EQ(BackendCore::build(data(), settings())->active_embedder.id, "b");
  EXPECT_EQ(thread_count(), before);
}

TEST_F(CoreTest, AnOpenedProjectIsReconciledAndItsRunFoldersMigrated) {
  std::filesystem::create_directories(data());
  const std::string root = dir.path() + "/project";
  std::filesystem::create_directories(root);
  auto s = settings();
  auto wake = std::make_shared<RecordingWake>();
  s.wake = wake;
  auto core = BackendCore::build(data(), s);
  wake->tasks = core->background_tasks;
  const auto project =
      *domain::Project::create(domain::ProjectId::new_random(), "p",
                               *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1);
  ASSERT_TRUE(core->project_store->save_project(project));
  ASSERT_TRUE(core->profile_store->save(application::reference_profiles()[0]));
  const auto agent = domain::AgentId::new_random();
  domain::AgentManifest manifest;
  manifest.agents.push_back(domain::ManifestEntry{agent, "a", "agents/a.md",
                                                  application::reference_profile_id("claude")});
  ASSERT_TRUE(core->agent_contexts->save_manifest(project, manifest));
  const std::string run = fmt::format("{}/.kavoi/run/{}", root, agent);
  std::filesystem::create_directories(run);

  // A task left running by an earlier process is failed and its owner woken.
  auto lost = *domain::BackgroundTask::create(
      domain::TaskId::new_random(), project.id, agent, domain::CommandTask{"make"},
      domain::BackgroundTaskWakePolicy::WakeOwner, 10, std::nullopt);
  lost = *lost.transition(domain::BackgroundTaskState::Running, 10);
  infrastructure::store::FsBackgroundTaskStore(root).create(lost);
  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(core->reconcile_background_tasks->execute(project.id));
  ASSERT_TRUE(wake->wait_for(1));
  EXPECT_EQ((*core->background_tasks->get(lost.id))->state, domain::BackgroundTaskState::Failed);

  core->migrate_claude_run_dirs(project);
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
  ASSERT_TRUE(core->background_tasks->create(running));
  domain::BackgroundTaskSpec spec;
  spec.task_id = task;
  spec.kind = domain::CommandTask{"true"};
  spec.project_id = project.id;
  spec.owner_agent_id = agent;
  spec.command = domain::SpawnSpec{};
  spec.command->program = "/bin/true";
  spec.command->cwd = root;
  ASSERT_TRUE(core->background_runner->spawn(spec));
  ASSERT_TRUE(wake->wait_for(2));
  EXPECT_TRUE((*core->background_tasks->get(task))->completion_delivered);
  // Reopening keeps this process's tasks and hands on nothing delivered.
  ASSERT_TRUE(core->reconcile_background_tasks->execute(project.id));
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
  core->arm_turn_watch(project, "p", agent, claude, std::nullopt);   // relative root
  core->arm_turn_watch(project, "/p/", agent, codex, std::nullopt);  // not a Claude profile
  EXPECT_EQ(thread_count(), before);
  core->arm_turn_watch(project, "/p/", agent, claude, std::nullopt);
  const std::size_t armed = thread_count();
  EXPECT_GT(armed, before);
  core->arm_turn_watch(project, "/p/", agent, claude, "c1");
  EXPECT_EQ(thread_count(), armed);
  core->stop_turn_watch(project, agent);
  core->stop_turn_watch(project, agent);
  EXPECT_EQ(thread_count(), before);
  core->arm_turn_watch(project, "/p/", agent, claude, std::nullopt);
  core->shutdown();
  EXPECT_LT(thread_count(), armed);
}

}  // namespace
}  // namespace kavo::backend::core
