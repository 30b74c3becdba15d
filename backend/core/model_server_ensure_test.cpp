// The ensure of a local model server over the real adapters: the registry
// file, the llama.cpp command line, managed processes of the fake
// `llama-server`, the HTTP probe and the model-hub downloader against a
// loopback hub.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "application/model_server/ensurer.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/model_server/hub.hpp"
#include "infrastructure/model_server/llama_cpp_runtime.hpp"
#include "infrastructure/model_server/managed_process.hpp"
#include "infrastructure/model_server/probe.hpp"
#include "infrastructure/model_server/registry.hpp"
#include "infrastructure/testing/free_port.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::backend {
namespace {

using kavo::infrastructure::testing::free_port;

using application::ModelServerEnsurer;
using domain::LocalModelServerConfig;
using S = domain::ModelServerLifecycleStatus;
using infrastructure::testing::ScopedEnv;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;

const std::string kFakeServer =
    // Absolute: the servers run in folders of their own, and a cached build
    // may name this file relative to where the tests start.
    std::filesystem::absolute(
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
        "infrastructure/model_server/testdata/llama-server")
        .string();

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Gone, or a zombie whose threads are all gone too: one that still has
// threads exiting holds its files, a listening socket among them.
bool ended_now(pid_t pid) {
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  if (status.empty()) return true;
  return status.find("\nState:\tZ") != std::string::npos &&
         status.find("\nThreads:\t1\n") != std::string::npos;
}

bool listens(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct ModelServerEnsure : ::testing::Test {
  TempDir dir;
  std::shared_ptr<infrastructure::LocalFileSystem> fs =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::model_server::FsModelServerRegistry> registry =
      std::make_shared<infrastructure::model_server::FsModelServerRegistry>(dir.path(), fs);
  std::shared_ptr<infrastructure::model_server::LocalManagedProcess> process =
      std::make_shared<infrastructure::model_server::LocalManagedProcess>();
  std::shared_ptr<application::testing::RecordingEventBus> events =
      std::make_shared<application::testing::RecordingEventBus>();
  std::unique_ptr<ModelServerEnsurer> ensurer =
      std::make_unique<ModelServerEnsurer>(application::ModelServerEnsurerPorts{
          registry, std::make_shared<infrastructure::model_server::HttpOpenAiCompatibleProbe>(),
          process, std::make_shared<infrastructure::model_server::LlamaCppRuntime>(), fs, events});

  // Every server still tracked goes, kept-alive ones too, reaped by the
  // process table.
  ~ModelServerEnsure() override {
    for (const auto& [id, server] : ensurer->active()) (void)process->kill(server.handle);
  }

  LocalModelServerConfig add(std::optional<domain::ModelSource> source,
                             domain::StopPolicy policy = domain::StopPolicy::StopOnAppExit) {
    LocalModelServerConfig c;
    c.id = domain::LocalModelServerId::new_random();
    c.name = "fake";
    const std::uint16_t port = free_port();
    c.endpoint =
        domain::ModelServerEndpoint::create("http://127.0.0.1:" + std::to_string(port), port).value();
    c.model = {"m", "M", std::move(source), "served"};
    c.binary = kFakeServer;
    c.auto_start = true;
    c.stop_policy = policy;
    EXPECT_TRUE(registry->save(c)) << "saved";
    return c;
  }

  domain::ModelSource model_file() {
    spit(dir / "model.gguf", "gguf");
    return domain::ModelSourceLocalPath{domain::ModelPath::create(dir / "model.gguf").value()};
  }

  // The arguments and pid the fake server recorded.
  struct Record {
    std::vector<std::string> args;
    pid_t pid = -1;
  };
  Record record(const std::string& path) {
    Record r;
    auto args = json::parse(slurp(path));
    if (args) {
      for (const auto& a : args->find("args")->as_array()) r.args.emplace_back(a.as_string());
    }
    r.pid = std::stoi(slurp(path + ".pid"));
    return r;
  }
};

TEST_F(ModelServerEnsure, StartsTheFakeServerFromAModelFileAndReusesIt) {
  const ScopedEnv mode("FAKE_LLAMA_MODE", "serve:300");
  const ScopedEnv rec("FAKE_LLAMA_RECORD", (dir / "rec").c_str());
  const auto config = add(model_file());
  const auto got = ensurer->execute_inner(config.id);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, application::ready(config, true));
  EXPECT_EQ(events->statuses(config.id),
            (std::vector<S>{S::Probing{}, S::Starting{}, S::Ready{false}}));
  const Record r = record(dir / "rec");
  EXPECT_EQ(r.args[0], "--model");
  EXPECT_EQ(r.args[1], dir / "model.gguf");

  events->clear();
  EXPECT_EQ(ensurer->execute_inner(config.id), application::ready(config, false));
  EXPECT_EQ(events->statuses(config.id), (std::vector<S>{S::Probing{}, S::Ready{true}}));
}

TEST_F(ModelServerEnsure, DownloadsAHubModelFirstAndStartsTheCachedFile) {
  using infrastructure::testing::HttpReply;
  const std::string model(200000, 'g');
  HttpReply file = infrastructure::testing::file_reply(model, 4);
  file.pause = std::chrono::milliseconds(600);
  infrastructure::testing::LoopbackHttpServer hub(
      infrastructure::testing::kByPath,
      std::map<std::string, HttpReply>{
          {"/api/models/org/repo",
           infrastructure::testing::json_reply(
               R"({"id":"org/repo","siblings":[{"rfilename":"m.Q4_K.gguf","size":1}]})")},
          {"/org/repo/resolve/main/m.Q4_K.gguf", file}});
  const std::string cache = dir / "hf-model-artifacts";
  ensurer->with_model_artifact_downloader(
      std::make_shared<infrastructure::model_server::HfModelArtifactDownloader>(cache, hub.url()));
  const ScopedEnv mode("FAKE_LLAMA_MODE", "serve:0");
  const ScopedEnv rec("FAKE_LLAMA_RECORD", (dir / "rec").c_str());
  const auto config = add(domain::ModelSourceHuggingFace{domain::HfModelRef::create("org/repo:Q4_K").value()});
  const auto got = ensurer->execute_inner(config.id);
  ASSERT_TRUE(got) << got.error().message();

  const auto statuses = events->statuses(config.id);
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), S{S::Probing{}});
  EXPECT_EQ(statuses[statuses.size() - 2], S{S::Starting{}});
  EXPECT_EQ(statuses.back(), S{S::Ready{false}});
  std::vector<S::Downloading> downloads;
  for (std::size_t i = 1; i + 2 < statuses.size(); ++i) {
    const auto* d = statuses[i].get_if<S::Downloading>();
    ASSERT_NE(d, nullptr);
    downloads.push_back(*d);
  }
  ASSERT_GE(downloads.size(), 2u) << "the first report and the completing one at least";
  EXPECT_EQ(downloads.back().downloaded_bytes, model.size());
  EXPECT_EQ(downloads.back().total_bytes, model.size());
  EXPECT_EQ(downloads.back().percent, 100.0F);
  const Record r = record(dir / "rec");
  EXPECT_EQ(r.args[0], "--model");
  EXPECT_EQ(r.args[1], cache + "/org--repo/Q4_K.gguf");
  EXPECT_EQ(slurp(r.args[1]), model);
}

TEST_F(ModelServerEnsure, WithoutDownloaderTheServerFetchesAndOneHintIsPublished) {
  const ScopedEnv mode("FAKE_LLAMA_MODE", "late:7000");
  const ScopedEnv rec("FAKE_LLAMA_RECORD", (dir / "rec").c_str());
  const auto config = add(domain::ModelSourceHuggingFace{domain::HfModelRef::create("org/repo").value()});
  const auto got = ensurer->execute_inner(config.id);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(events->statuses(config.id),
            (std::vector<S>{S::Probing{}, S::Starting{},
                            S::Downloading{std::nullopt, std::nullopt, std::nullopt, "org/repo"},
                            S::Ready{false}}));
  const Record r = record(dir / "rec");
  EXPECT_EQ(r.args[0], "-hf");
  EXPECT_EQ(r.args[1], "org/repo");
}

TEST_F(ModelServerEnsure, AServerThatExitsEarlyFailsWithItsCode) {
  const ScopedEnv mode("FAKE_LLAMA_MODE", "exit:3");
  const auto config = add(model_file());
  const domain::ModelServerError error =
      domain::ModelServerError::Process{"model server exited before readiness with code 3"};
  EXPECT_EQ(ensurer->execute_inner(config.id), std::unexpected(application::to_app_error(error)));
  EXPECT_EQ(events->statuses(config.id).back(),
            (S{S::Failed{"process", "process failed: model server exited before readiness with code 3"}}));
  EXPECT_TRUE(ensurer->active().empty());
}

TEST_F(ModelServerEnsure, AtExitOnlyTheStopOnAppExitServerEnds) {
  const ScopedEnv mode("FAKE_LLAMA_MODE", "serve:0");
  std::vector<Record> records;
  for (const auto policy : {domain::StopPolicy::KeepAlive, domain::StopPolicy::StopOnAppExit}) {
    const std::string path = dir / ("rec-" + std::to_string(records.size()));
    const ScopedEnv rec("FAKE_LLAMA_RECORD", path.c_str());
    const auto config = add(model_file(), policy);
    ASSERT_TRUE(ensurer->execute_inner(config.id));
    records.push_back(record(path));
  }
  ASSERT_TRUE(ensurer->stop_on_app_exit());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive(records[1].pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(records[1].pid));
  EXPECT_TRUE(alive(records[0].pid));
  EXPECT_EQ(ensurer->active().size(), 1u);
}

// The usual wrapper: a shell that runs the server without exec, with a
// helper of its own in the background. What Kavo started ends whole at the
// readiness timeout and at the window's close, before either answers.
TEST_F(ModelServerEnsure, AWrappedServerLeavesNothingAfterItsTimeoutOrTheClose) {
  const std::string wrapper = dir / "wrapped-llama-server";
  spit(wrapper, "#!/bin/sh\nsleep 600 &\necho $! > \"$FAKE_LLAMA_RECORD.helper\"\n\"" +
                    kFakeServer + "\" \"$@\"\necho after\n");
  ::chmod(wrapper.c_str(), 0755);
  auto quick = std::make_unique<ModelServerEnsurer>(application::ModelServerEnsurerPorts{
      registry, std::make_shared<infrastructure::model_server::HttpOpenAiCompatibleProbe>(),
      process, std::make_shared<infrastructure::model_server::LlamaCppRuntime>(), fs, events,
      std::make_shared<application::SteadyMonotonicClock>(),
      application::ModelServerEnsureSettings{20, std::chrono::milliseconds(50),
                                             std::chrono::seconds(1), std::chrono::seconds(1800)}});
  struct Case {
    std::string name;
    std::string mode;
    std::function<void(const LocalModelServerConfig&)> stop;
  };
  const Case cases[] = {
      {"the readiness timeout", "late:600000",
       [&](const LocalModelServerConfig& c) {
         EXPECT_EQ(quick->execute_inner(c.id),
                   std::unexpected(application::to_app_error(domain::ModelServerError::Timeout{})));
         EXPECT_TRUE(quick->active().empty());
       }},
      {"the window's close", "serve:0",
       [&](const LocalModelServerConfig& c) {
         ASSERT_TRUE(quick->execute_inner(c.id));
         ASSERT_TRUE(listens(c.endpoint.port));
         ASSERT_TRUE(quick->stop_on_app_exit());
         EXPECT_TRUE(quick->active().empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("rec-" + c.mode.substr(0, 4));
    const ScopedEnv mode("FAKE_LLAMA_MODE", c.mode.c_str());
    const ScopedEnv rec("FAKE_LLAMA_RECORD", path.c_str());
    LocalModelServerConfig config = add(model_file());
    config.binary = wrapper;
    ASSERT_TRUE(registry->save(config));
    c.stop(config);
    ASSERT_TRUE(std::filesystem::exists(path + ".pid"));
    ASSERT_TRUE(std::filesystem::exists(path + ".helper"));
    EXPECT_TRUE(ended_now(std::stoi(slurp(path + ".pid")))) << "the wrapped server runs on";
    EXPECT_TRUE(ended_now(std::stoi(slurp(path + ".helper")))) << "the wrapper's helper runs on";
    EXPECT_FALSE(listens(config.endpoint.port)) << "the port is still held";
  }
}

// Another web server on the configured port answers its root: no model
// server is ready there, whatever the configuration says.
TEST_F(ModelServerEnsure, AWebPageOnThePortIsNoReadyServer) {
  using infrastructure::testing::HttpReply;
  infrastructure::testing::LoopbackHttpServer page(
      infrastructure::testing::kByPath,
      std::map<std::string, HttpReply>{{"/", infrastructure::testing::json_reply("<html/>")}});
  const auto on_page = [&](bool auto_start, std::optional<domain::ModelSource> source) {
    LocalModelServerConfig c = add(std::move(source));
    const std::string url = page.url();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    c.endpoint = domain::ModelServerEndpoint::create(url + "/v1", port).value();
    c.auto_start = auto_start;
    EXPECT_TRUE(registry->save(c));
    return c;
  };
  const auto idle = on_page(false, model_file());
  EXPECT_EQ(ensurer->execute_inner(idle.id),
            std::unexpected(application::to_app_error(
                domain::ModelServerError::Probe{"server unreachable and autoStart=false"})));
  const std::string missing = dir / "missing.gguf";
  const auto no_model =
      on_page(true, domain::ModelSourceLocalPath{domain::ModelPath::create(missing).value()});
  EXPECT_EQ(ensurer->execute_inner(no_model.id),
            std::unexpected(
                application::to_app_error(domain::ModelServerError::PathNotAccessible{missing})));
}

}  // namespace
}  // namespace kavo::backend
