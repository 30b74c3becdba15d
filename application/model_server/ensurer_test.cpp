// The ensure of a local model server over port fakes and a hand-driven
// clock: the statuses of each outcome in order, every failure code, the
// port check, the download bound and the stop at exit.
#include "application/model_server/ensurer.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "application/testing/model_server/exists_file_system.hpp"
#include "application/testing/model_server/fake_downloader.hpp"
#include "application/testing/model_server/fake_managed_process.hpp"
#include "application/testing/model_server/fake_model_server_registry.hpp"
#include "application/testing/model_server/fake_model_server_runtime.hpp"
#include "application/testing/model_server/manual_clock.hpp"
#include "application/testing/model_server/scripted_probe.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/testing/process_limit.hpp"

namespace kavo::application {
namespace {

using namespace std::chrono_literals;
using domain::LocalModelServerConfig;
using domain::LocalModelServerId;
using domain::ModelServerError;
using domain::ModelServerReadiness;
using S = domain::ModelServerLifecycleStatus;
using testing::ManualClock;

constexpr auto kReady = ModelServerReadiness::Ready;
constexpr auto kNotReady = ModelServerReadiness::NotReady;

LocalModelServerConfig server(std::optional<domain::ModelSource> source, std::uint16_t port = 8080,
                              domain::StopPolicy policy = domain::StopPolicy::StopOnAppExit) {
  LocalModelServerConfig c;
  c.id = LocalModelServerId::new_random();
  c.name = "local";
  c.endpoint = domain::ModelServerEndpoint::create(
                   "http://127.0.0.1:" + std::to_string(port), port)
                   .value();
  c.model.id = "m";
  c.model.label = "M";
  c.model.served_name = "served";
  c.model.source = std::move(source);
  c.auto_start = true;
  c.stop_policy = policy;
  return c;
}

domain::ModelSource local(std::string path) {
  domain::ModelPath p;
  if (!path.empty()) p = domain::ModelPath::create(std::move(path)).value();
  return domain::ModelSourceLocalPath{p};
}

domain::ModelSource hub(std::string ref) {
  return domain::ModelSourceHuggingFace{domain::HfModelRef::create(std::move(ref)).value()};
}

S failed(const ModelServerError& e) { return S::Failed{std::string(e.code()), e.message()}; }

AppError app(const ModelServerError& e) { return to_app_error(e); }

struct World {
  std::shared_ptr<testing::FakeModelServerRegistry> registry =
      std::make_shared<testing::FakeModelServerRegistry>();
  std::shared_ptr<testing::ScriptedProbe> probe = std::make_shared<testing::ScriptedProbe>();
  std::shared_ptr<testing::FakeManagedProcess> process =
      std::make_shared<testing::FakeManagedProcess>();
  std::shared_ptr<testing::FakeModelServerRuntime> runtime =
      std::make_shared<testing::FakeModelServerRuntime>();
  std::shared_ptr<testing::ExistsFileSystem> fs = std::make_shared<testing::ExistsFileSystem>();
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ModelServerEnsurer ensurer{{registry, probe, process, runtime, fs, events, clock}};

  World() { fs->answers["/models/m.gguf"] = true; }

  LocalModelServerConfig add(LocalModelServerConfig c) {
    registry->servers.push_back(c);
    return c;
  }
  // Probes: the first answer, then `then` after the spawn.
  void answers(ModelServerReadiness first, std::deque<ModelServerReadiness> then = {}) {
    probe->script = std::move(then);
    probe->script.push_front(first);
  }
};

struct EnsurerTest : ::testing::Test, World {};

TEST_F(EnsurerTest, EachOutcomeHasItsStatusesInOrder) {
  const auto file = local("/models/m.gguf");
  struct Case {
    std::string name;
    LocalModelServerConfig config;
    std::deque<ModelServerReadiness> probes;
    bool downloader;
    std::vector<S> statuses;
    EnsureResult result;
  };
  auto hub_server = server(hub("org/repo:Q4"));
  std::deque<ModelServerReadiness> slow(25, kNotReady);
  slow.push_front(kNotReady);
  slow.push_back(kReady);
  const Case cases[] = {
      {"answers", server(file), {kReady}, false, {S::Probing{}, S::Ready{true}},
       ready(server(file), false)},
      {"started from a local file",
       server(file),
       {kNotReady, kNotReady, kNotReady, kReady},
       false,
       {S::Probing{}, S::Starting{}, S::Ready{false}},
       ready(server(file), true)},
      {"started after a download",
       hub_server,
       {kNotReady, kReady},
       true,
       {S::Probing{},
        S::Downloading{5, 10, 50.0F, "org/repo:Q4"},
        S::Downloading{10, 10, 100.0F, "model.gguf"},
        S::Starting{},
        S::Ready{false}},
       ready(hub_server, true)},
      {"hub model fetched by the server",
       hub_server,
       slow,
       false,
       {S::Probing{}, S::Starting{}, S::Downloading{std::nullopt, std::nullopt, std::nullopt,
                                                    "org/repo:Q4"},
        S::Ready{false}},
       ready(hub_server, true)},
      {"a local file never announces a download",
       server(file),
       slow,
       false,
       {S::Probing{}, S::Starting{}, S::Ready{false}},
       ready(server(file), true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    auto downloader = std::make_shared<testing::FakeDownloader>();
    downloader->reports = {{5, 10, std::nullopt}, {10, 10, "model.gguf"}};
    if (c.downloader) t.ensurer.with_model_artifact_downloader(downloader);
    const auto config = t.add(c.config);
    t.probe->script = c.probes;
    const EnsureResult got = t.ensurer.execute_inner(config.id);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(t.events->statuses(config.id), c.statuses);
    const bool started = c.result && c.result->started;
    EXPECT_EQ(t.process->spawned.size(), started ? 1u : 0u);
    if (started) {
      EXPECT_EQ(t.ensurer.active(),
                (std::vector<std::pair<LocalModelServerId, ActiveServer>>{
                    {config.id, ActiveServer{"h1", 8080, domain::StopPolicy::StopOnAppExit}}}));
      // A downloaded model is handed to the runtime as the cached file.
      auto expected = config;
      if (c.downloader) expected.model.source = local("/cache/model.gguf");
      EXPECT_EQ(t.runtime->built, std::vector<LocalModelServerConfig>{expected});
    }
    EXPECT_EQ(t.ensurer.downloads_in_progress(), 0u);
  }
}

TEST_F(EnsurerTest, NoConfigurationAndRegistryFailuresPublishNothing) {
  const auto id = LocalModelServerId::new_random();
  EXPECT_EQ(ensurer.execute_inner(id), std::unexpected(app(ModelServerError::NotConfigured{})));
  registry->fail = ModelServerError::Store{"disk gone"};
  EXPECT_EQ(ensurer.execute_inner(id),
            std::unexpected(AppError::ModelServer{"store", "store failed: disk gone"}));
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ(probe->probes.load(), 0);
}

// Every failure after the lookup: its code and text as the one `failed`
// status and as the answer, after the statuses so far.
TEST_F(EnsurerTest, EveryFailureIsPublishedOnceAndAnswered) {
  using Status = domain::ManagedProcessStatus;
  struct Case {
    std::string name;
    std::function<void(World&, LocalModelServerConfig&)> arrange;
    ModelServerError error;
    bool started;
    bool stopped;
  };
  const Case cases[] = {
      {"autoStart off", [](World&, LocalModelServerConfig& c) { c.auto_start = false; },
       ModelServerError::Probe{"server unreachable and autoStart=false"}, false, false},
      {"empty model path",
       [](World&, LocalModelServerConfig& c) { c.model.source = local(""); },
       ModelServerError::PathNotAccessible{"model.source.path missing"}, false, false},
      {"model file missing",
       [](World&, LocalModelServerConfig& c) { c.model.source = local("/models/gone.gguf"); },
       ModelServerError::PathNotAccessible{"/models/gone.gguf"}, false, false},
      {"model file refused",
       [](World& t, LocalModelServerConfig&) {
         t.fs->answers["/models/m.gguf"] =
             std::unexpected(domain::FsError::PermissionDenied{"/models/m.gguf"});
       },
       ModelServerError::PermissionDenied{"/models/m.gguf"}, false, false},
      {"model file unreadable",
       [](World& t, LocalModelServerConfig&) {
         t.fs->answers["/models/m.gguf"] =
             std::unexpected(domain::FsError::Io{"/models/m.gguf: Input/output error"});
       },
       ModelServerError::PathNotAccessible{"filesystem io failed: /models/m.gguf: Input/output error"},
       false, false},
      {"no source: the runtime refuses",
       [](World& t, LocalModelServerConfig& c) {
         c.model.source.reset();
         t.runtime->fails = ModelServerError::PathNotAccessible{"model path missing"};
       },
       ModelServerError::PathNotAccessible{"model path missing"}, false, false},
      {"spawn fails",
       [](World& t, LocalModelServerConfig&) {
         t.process->spawn_fails = ModelServerError::Process{"no such program"};
       },
       ModelServerError::Process{"no such program"}, false, false},
      {"status unknown",
       [](World& t, LocalModelServerConfig&) { t.process->statuses.insert_or_assign("h1", Status::Unknown{}); },
       ModelServerError::Process{"process status unknown"}, true, false},
      {"exits with a code",
       [](World& t, LocalModelServerConfig&) { t.process->statuses.insert_or_assign("h1", Status::Exited{1}); },
       ModelServerError::Process{"model server exited before readiness with code 1"}, true, false},
      {"killed by a signal",
       [](World& t, LocalModelServerConfig&) {
         t.process->statuses.insert_or_assign("h1", Status::Exited{std::nullopt});
       },
       ModelServerError::Process{"model server exited before readiness"}, true, false},
      {"status fails: the started server is stopped",
       [](World& t, LocalModelServerConfig&) {
         t.process->status_fails.emplace("h1", ModelServerError::Process{"wait failed"});
       },
       ModelServerError::Process{"wait failed"}, true, true},
      {"warm-up deadline", [](World&, LocalModelServerConfig&) {},
       ModelServerError::Timeout{}, true, true},
      {"download fails",
       [](World& t, LocalModelServerConfig& c) {
         c.model.source = hub("org/repo");
         auto d = std::make_shared<testing::FakeDownloader>();
         d->body = [](const auto&, const auto&) {
           return domain::ModelServerResult<domain::ModelArtifactResolution>(
               std::unexpected(ModelServerError::Probe{"hub answered 404"}));
         };
         t.ensurer.with_model_artifact_downloader(d);
       },
       ModelServerError::Probe{"hub answered 404"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    auto config = server(local("/models/m.gguf"));
    c.arrange(t, config);
    t.add(config);
    const EnsureResult got = t.ensurer.execute_inner(config.id);
    EXPECT_EQ(got, std::unexpected(app(c.error)));
    std::vector<S> expected = {S::Probing{}};
    if (c.started || c.name.starts_with("no source") || c.name.starts_with("spawn"))
      expected.push_back(S::Starting{});
    expected.push_back(failed(c.error));
    EXPECT_EQ(t.events->statuses(config.id), expected);
    EXPECT_EQ(t.process->killed, c.stopped ? std::vector<std::string>{"h1"}
                                           : std::vector<std::string>{});
    // A failed start leaves nothing tracked.
    EXPECT_TRUE(t.ensurer.active().empty());
    if (c.name == "autoStart off") {
      EXPECT_TRUE(t.fs->looked_up.empty());
    }
  }
}

TEST_F(EnsurerTest, TheWarmUpLastsItsDeadlineAndTheLastProbeCounts) {
  struct Case {
    std::optional<std::uint64_t> secs;
    std::chrono::seconds lasts;
  };
  for (const Case& c : {Case{std::nullopt, 600s}, Case{30, 30s}}) {
    World t;
    auto config = server(local("/models/m.gguf"));
    config.warmup_deadline_secs = c.secs;
    t.add(config);
    EXPECT_EQ(t.ensurer.execute_inner(config.id),
              std::unexpected(app(ModelServerError::Timeout{})));
    EXPECT_EQ(t.clock->elapsed(), c.lasts);
    // One probe before the spawn, then one per 250 ms from 0 to the deadline.
    EXPECT_EQ(t.probe->probes.load(), 1 + c.lasts / 250ms + 1);
  }
  // The probe taken as the deadline is reached still counts.
  World t;
  auto config = server(local("/models/m.gguf"));
  config.warmup_deadline_secs = 30;
  t.add(config);
  std::deque<ModelServerReadiness> probes(1 + 120, kNotReady);
  probes.push_back(kReady);
  t.probe->script = probes;
  EXPECT_EQ(t.ensurer.execute_inner(config.id), ready(config, true));
  EXPECT_EQ(t.clock->elapsed(), 30s);
}

TEST_F(EnsurerTest, TheDownloadHintComesOnceAfterTheTwentiethUnreadyProbe) {
  auto config = add(server(hub("org/repo")));
  std::deque<ModelServerReadiness> probes(1 + 19, kNotReady);
  probes.push_back(kReady);
  probe->script = probes;
  ASSERT_TRUE(ensurer.execute_inner(config.id));
  EXPECT_EQ(events->statuses(config.id),
            (std::vector<S>{S::Probing{}, S::Starting{}, S::Ready{false}}))
      << "ready on the 20th probe: no hint";

  events->clear();
  process->statuses.insert_or_assign("h1", domain::ManagedProcessStatus::Exited{0});
  std::deque<ModelServerReadiness> more(1 + 60, kNotReady);
  probe->script = more;
  probe->otherwise = kReady;
  ASSERT_TRUE(ensurer.execute_inner(config.id));
  EXPECT_EQ(events->statuses(config.id),
            (std::vector<S>{S::Probing{}, S::Starting{},
                            S::Downloading{std::nullopt, std::nullopt, std::nullopt, "org/repo"},
                            S::Ready{false}}));
}

TEST_F(EnsurerTest, APortHeldByARunningServerStartedHereIsRefused) {
  const auto first = add(server(local("/models/m.gguf"), 8080));
  answers(kNotReady, {kReady});
  ASSERT_TRUE(ensurer.execute_inner(first.id));
  ASSERT_EQ(process->spawned.size(), 1u);

  // Another id on the same port, whatever its base URL; then the same id,
  // whose process runs but no longer answers.
  auto other = server(local("/models/m.gguf"), 8080);
  other.endpoint.base_url = "http://localhost:9999/v1";
  add(other);
  for (const auto& id : {other.id, first.id}) {
    events->clear();
    answers(kNotReady);
    EXPECT_EQ(ensurer.execute_inner(id),
              std::unexpected(app(ModelServerError::PortOccupied{8080})));
    EXPECT_EQ(events->statuses(id),
              (std::vector<S>{S::Probing{}, failed(ModelServerError::PortOccupied{8080})}));
  }
  EXPECT_EQ(process->spawned.size(), 1u);

  // A server on another port is not asked; an exited one on the port is
  // forgotten and the start goes on.
  const auto elsewhere = add(server(local("/models/m.gguf"), 9000));
  answers(kNotReady, {kReady});
  process->queried.clear();
  ASSERT_TRUE(ensurer.execute_inner(elsewhere.id));
  EXPECT_TRUE(process->queried.empty());

  process->statuses.insert_or_assign("h1", domain::ManagedProcessStatus::Exited{0});
  answers(kNotReady, {kReady});
  EXPECT_TRUE(ensurer.execute_inner(other.id));
  auto tracked = ensurer.active();
  std::sort(tracked.begin(), tracked.end(),
            [](const auto& a, const auto& b) { return a.second.handle < b.second.handle; });
  EXPECT_EQ(tracked, (std::vector<std::pair<LocalModelServerId, ActiveServer>>{
                         {elsewhere.id, {"h2", 9000, domain::StopPolicy::StopOnAppExit}},
                         {other.id, {"h3", 8080, domain::StopPolicy::StopOnAppExit}}}));

  // A port check that cannot ask the process fails with the port's error.
  process->status_fails.emplace("h3", ModelServerError::Process{"table gone"});
  answers(kNotReady);
  EXPECT_EQ(ensurer.execute_inner(first.id),
            std::unexpected(app(ModelServerError::Process{"table gone"})));
}

TEST_F(EnsurerTest, AServerStartedEarlierThatAnswersIsReused) {
  const auto config = add(server(local("/models/m.gguf")));
  answers(kNotReady, {kReady});
  EXPECT_EQ(ensurer.execute_inner(config.id), ready(config, true));
  events->clear();
  answers(kReady);
  EXPECT_EQ(ensurer.execute_inner(config.id), ready(config, false));
  EXPECT_EQ(events->statuses(config.id), (std::vector<S>{S::Probing{}, S::Ready{true}}));
  EXPECT_EQ(process->spawned.size(), 1u);
}

// The downloader keeps going until told to stop; `ignores` keeps it going
// until the test lets it end.
struct BlockingDownload {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> saw_cancel = false;

  void release() {
    std::lock_guard lock(mutex);
    released = true;
  }
};

// Outlives the test: an abandoned download thread may still hold it.
std::shared_ptr<testing::FakeDownloader> blocking(std::shared_ptr<BlockingDownload> state,
                                                  bool ignores) {
  auto d = std::make_shared<testing::FakeDownloader>();
  d->body = [state, ignores](const domain::ModelArtifactCancel& cancel, const auto&) {
    std::unique_lock lock(state->mutex);
    while (!state->released && (ignores || !cancel.is_cancelled()))
      state->cv.wait_for(lock, 1ms);
    state->saw_cancel = cancel.is_cancelled();
    return domain::ModelServerResult<domain::ModelArtifactResolution>(
        std::unexpected(ModelServerError::Cancelled{}));
  };
  return d;
}

TEST_F(EnsurerTest, ADownloadOverItsBoundIsCancelledAndAnswersTimeoutAtOnce) {
  auto download = std::make_shared<BlockingDownload>();
  auto downloader = blocking(download, /*ignores=*/true);
  ensurer.with_model_artifact_downloader(downloader);
  const auto config = add(server(hub("org/repo:Q4")));
  EnsureResult got = std::unexpected(AppError::Internal{"unset"});
  std::thread ensure([&] { got = ensurer.execute_inner(config.id); });
  downloader->wait_entered();
  EXPECT_EQ(ensurer.downloads_in_progress(), 1u);
  clock->advance(1799s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ensurer.downloads_in_progress(), 1u) << "still within its bound";
  clock->advance(1s);
  ensure.join();  // while the downloader still runs
  EXPECT_EQ(got, std::unexpected(app(ModelServerError::Timeout{})));
  EXPECT_EQ(events->statuses(config.id),
            (std::vector<S>{S::Probing{}, failed(ModelServerError::Timeout{})}));
  EXPECT_EQ(ensurer.downloads_in_progress(), 0u);
  EXPECT_TRUE(process->spawned.empty());
  download->release();
  // The abandoned thread is joined when the ensurer goes.
}

TEST_F(EnsurerTest, ExitCancelsDownloadsAndStopsOnlyStopOnAppExitServers) {
  using P = domain::StopPolicy;
  const auto keep = add(server(local("/models/m.gguf"), 8001, P::KeepAlive));
  const auto unused = add(server(local("/models/m.gguf"), 8002, P::StopWhenUnused));
  const auto stop_a = add(server(local("/models/m.gguf"), 8003, P::StopOnAppExit));
  const auto stop_b = add(server(local("/models/m.gguf"), 8004, P::StopOnAppExit));
  for (const auto& c : {keep, unused, stop_a, stop_b}) {
    answers(kNotReady, {kReady});
    ASSERT_TRUE(ensurer.execute_inner(c.id));
  }
  process->kill_fails.emplace("h3", ModelServerError::Process{"kill refused"});

  auto download = std::make_shared<BlockingDownload>();
  ensurer.with_model_artifact_downloader(blocking(download, /*ignores=*/false));
  const auto fetching = add(server(hub("org/repo:Q4"), 8005));
  answers(kNotReady);
  EnsureResult got = std::unexpected(AppError::Internal{"unset"});
  std::thread ensure([&] { got = ensurer.execute_inner(fetching.id); });
  while (ensurer.downloads_in_progress() == 0) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(ensurer.stop_on_app_exit(),
            std::unexpected(app(ModelServerError::Process{"kill refused"})));
  ensure.join();
  EXPECT_TRUE(download->saw_cancel);
  EXPECT_EQ(got, std::unexpected(app(ModelServerError::Cancelled{})));
  EXPECT_EQ(events->statuses(fetching.id).back(), failed(ModelServerError::Cancelled{}));
  EXPECT_EQ(ensurer.downloads_in_progress(), 0u);

  std::vector<std::string> killed = process->killed;
  std::sort(killed.begin(), killed.end());
  EXPECT_EQ(killed, (std::vector<std::string>{"h3", "h4"}));
  auto tracked = ensurer.active();
  std::sort(tracked.begin(), tracked.end(),
            [](const auto& a, const auto& b) { return a.second.handle < b.second.handle; });
  EXPECT_EQ(tracked, (std::vector<std::pair<LocalModelServerId, ActiveServer>>{
                         {keep.id, {"h1", 8001, P::KeepAlive}},
                         {unused.id, {"h2", 8002, P::StopWhenUnused}},
                         {stop_a.id, {"h3", 8003, P::StopOnAppExit}}}));

  // Nothing left to fail: success.
  process->kill_fails.clear();
  EXPECT_TRUE(ensurer.stop_on_app_exit());
  EXPECT_EQ(ensurer.active().size(), 2u);
}

TEST_F(EnsurerTest, StoppingAStartedServerForgetsItWhateverTheKillSays) {
  const auto config = add(server(local("/models/m.gguf")));
  answers(kNotReady, {kReady});
  ASSERT_TRUE(ensurer.execute_inner(config.id));
  process->kill_fails.emplace("h1", ModelServerError::Process{"no such handle"});
  ensurer.stop_started_server(config.id, "h1");
  EXPECT_TRUE(ensurer.active().empty());
  EXPECT_TRUE(ensurer.stop_on_app_exit());
}

// Through the in-flight front door: two launches at once start one server.
TEST_F(EnsurerTest, ConcurrentLaunchesOfOneServerSpawnOnce) {
  const auto config = add(server(local("/models/m.gguf")));
  auto inner = std::shared_ptr<ModelServerEnsurer>(&ensurer, [](ModelServerEnsurer*) {});
  EnsureLocalModelServer front(inner);
  answers(kNotReady, {kReady});
  // The started server answers only once the second launch waits too.
  probe->before = [&] {
    if (probe->probes == 2)
      while (front.sharing(config.id) < 2) std::this_thread::sleep_for(1ms);
  };
  std::vector<EnsureResult> results(2, std::unexpected(AppError::Internal{"unset"}));
  std::thread a([&] { results[0] = front.execute(config.id); });
  while (front.sharing(config.id) < 1) std::this_thread::sleep_for(1ms);
  std::thread b([&] { results[1] = front.execute(config.id); });
  a.join();
  b.join();
  EXPECT_EQ(results[0], ready(config, true));
  EXPECT_EQ(results[1], ready(config, true));
  EXPECT_EQ(process->spawned.size(), 1u);
}

// At the user's process limit the download has no thread: that ensure fails
// with why, published once, and leaves no download behind; the process goes
// on. In a child allowed no thread (as root, first a user no other process
// runs as).
TEST(Ensurer, ADownloadWithoutAThreadFailsTheEnsureAlone) {
  const ModelServerError refused = ModelServerError::Process{
      "no thread for the model download: Resource temporarily unavailable"};
  const std::string said = domain::testing::answer_at_the_process_limit(61739, 0, [&] {
    World w;
    w.ensurer.with_model_artifact_downloader(std::make_shared<testing::FakeDownloader>());
    const auto config = w.add(server(hub("org/repo:Q4")));
    w.answers(kNotReady);
    const EnsureResult got = w.ensurer.execute_inner(config.id);
    if (got) return std::string("ensured");
    return fmt::format(
        "{} | published={} downloads={} spawned={}", got.error().message(),
        w.events->statuses(config.id) == std::vector<S>{S::Probing{}, failed(refused)},
        w.ensurer.downloads_in_progress(), w.process->spawned.size());
  });
  EXPECT_EQ(said, app(refused).message() + " | published=true downloads=0 spawned=0");
}

}  // namespace
}  // namespace kavo::application
