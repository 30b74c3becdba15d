// The llama.cpp command line, the managed process and the readiness probe,
// against the fake llama-server of testdata/ first on a temporary PATH and
// the loopback HTTP server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "infrastructure/model_server/llama_cpp_runtime.hpp"
#include "infrastructure/model_server/managed_process.hpp"
#include "infrastructure/model_server/probe.hpp"
#include "infrastructure/testing/free_port.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::model_server {
namespace {

using kavo::infrastructure::testing::free_port;

using domain::LocalModelServerConfig;
using domain::ManagedProcessStatus;
using domain::ModelServerError;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kFake =
    // Absolute: the servers run in folders of their own, and a cached build
    // may name this file relative to where the tests start.
    std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path() /
                              "testdata/llama-server")
        .string();

LocalModelServerConfig config_with(std::optional<domain::ModelSource> source) {
  LocalModelServerConfig c;
  c.id = domain::LocalModelServerId::new_random();
  c.name = "local";
  c.endpoint = domain::ModelServerEndpoint::create("http://127.0.0.1:8080", 8080).value();
  c.model.id = "m";
  c.model.label = "M";
  c.model.served_name = "served";
  c.model.source = std::move(source);
  return c;
}

domain::ModelSource local(std::string path) {
  return domain::ModelSourceLocalPath{domain::ModelPath::create(std::move(path)).value()};
}

// A folder holding the fake server under its real name, for PATH.
std::string install_fake(const TempDir& dir, std::string_view sub) {
  const std::string folder = dir / sub;
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kFake, folder + "/llama-server");
  return folder;
}

TEST(LlamaCppRuntime, ArgumentsFollowTheConfiguration) {
  TempDir dir;
  const std::string bin = install_fake(dir, "bin");
  const ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
  struct Case {
    std::string name;
    std::function<void(LocalModelServerConfig&)> change;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"plain", [](LocalModelServerConfig&) {},
       {"--model", "/m/a b.gguf", "--port", "8080", "--host", "127.0.0.1"}},
      {"every option",
       [](LocalModelServerConfig& c) {
         c.options.gpu_layers = 20;
         c.options.context_size = 8192;
         c.options.jinja = true;
         c.args = {"--flash-attn", "x y"};
         c.endpoint.port = 9001;
         c.options.host = "0.0.0.0";
       },
       {"--model", "/m/a b.gguf", "--port", "9001", "--host", "0.0.0.0", "-ngl", "20", "-c",
        "8192", "--jinja", "--flash-attn", "x y"}},
      {"hub reference kept whole",
       [](LocalModelServerConfig& c) {
         c.model.source =
             domain::ModelSourceHuggingFace{domain::HfModelRef::create("org/repo:Q4_K_M").value()};
       },
       {"-hf", "org/repo:Q4_K_M", "--port", "8080", "--host", "127.0.0.1"}},
  };
  LlamaCppRuntime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalModelServerConfig config = config_with(local("/m/a b.gguf"));
    c.change(config);
    const auto argv = runtime.build_argv(config);
    ASSERT_TRUE(argv) << argv.error().message();
    EXPECT_EQ(argv->program, bin + "/llama-server");
    EXPECT_EQ(argv->args, c.args);
    const auto spec = runtime.build_spawn_spec(config).value();
    EXPECT_EQ(spec.program, argv->program);
    EXPECT_EQ(spec.args, argv->args);
    EXPECT_EQ(spec.cwd, "/");
    EXPECT_TRUE(spec.env.empty());
  }
}

TEST(LlamaCppRuntime, FindsTheProgramOrSaysWhy) {
  TempDir dir;
  const std::string first = install_fake(dir, "first");
  const std::string second = install_fake(dir, "second");
  std::filesystem::create_directories(dir / "shadow/llama-server");
  const std::string relative_dir = dir / "rel";
  install_fake(dir, "rel/tools");
  struct Case {
    std::string name;
    const char* path;
    std::optional<std::string> binary;
    std::optional<domain::ModelSource> source;
    Result<std::string, ModelServerError> program;
  };
  const std::string two = first + ":" + second;
  const std::string shadowed = dir / "shadow" + ":" + second;
  const Case cases[] = {
      {"earlier entry wins", two.c_str(), std::nullopt, local("/m.gguf"),
       first + "/llama-server"},
      {"a folder of the name is skipped", shadowed.c_str(), std::nullopt, local("/m.gguf"),
       second + "/llama-server"},
      {"not on PATH", "/nowhere", std::nullopt, local("/m.gguf"),
       std::unexpected(ModelServerError::PathNotAccessible{"llama-server not found in PATH"})},
      {"no PATH", nullptr, std::nullopt, local("/m.gguf"),
       std::unexpected(ModelServerError::PathNotAccessible{"llama-server not found in PATH"})},
      {"configured path that does not exist is never looked up", two.c_str(),
       "/opt/none/llama-server", local("/m.gguf"),
       std::unexpected(ModelServerError::PathNotAccessible{"/opt/none/llama-server"})},
      {"relative path from the current folder", "/nowhere", "tools/llama-server",
       local("/m.gguf"), "tools/llama-server"},
      {"program before source", "/nowhere", std::nullopt, std::nullopt,
       std::unexpected(ModelServerError::PathNotAccessible{"llama-server not found in PATH"})},
      {"no source", two.c_str(), std::nullopt, std::nullopt,
       std::unexpected(ModelServerError::PathNotAccessible{"model.source missing"})},
  };
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(relative_dir);
  LlamaCppRuntime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv path("PATH", c.path);
    LocalModelServerConfig config = config_with(c.source);
    config.binary = c.binary;
    const auto argv = runtime.build_argv(config);
    if (c.program) {
      ASSERT_TRUE(argv) << argv.error().message();
      EXPECT_EQ(argv->program, *c.program);
    } else {
      ASSERT_FALSE(argv);
      EXPECT_EQ(argv.error(), c.program.error());
      EXPECT_EQ(runtime.build_spawn_spec(config).error(), c.program.error());
    }
  }
  std::filesystem::current_path(cwd);
}

// Polls `status` until the child has exited.
ManagedProcessStatus wait_exit(LocalManagedProcess& table, const std::string& handle) {
  for (int i = 0; i < 1000; ++i) {
    const auto s = table.status(handle).value();
    if (!std::holds_alternative<ManagedProcessStatus::Running>(s.value)) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ManagedProcessStatus::Running{};
}

bool gone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string read_record(const std::string& path) {
  for (int i = 0; i < 1000 && testing::slurp(path).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return testing::slurp(path);
}

domain::SpawnSpec fake_spec(std::vector<std::string> args, std::string cwd,
                            std::string mode, const std::string& record) {
  domain::SpawnSpec spec;
  spec.program = kFake;
  spec.args = std::move(args);
  spec.cwd = std::move(cwd);
  spec.env = {{"FAKE_LLAMA_MODE", "serve:0"}, {"FAKE_LLAMA_MODE", std::move(mode)},
              {"FAKE_LLAMA_RECORD", record}};
  return spec;
}

TEST(LocalManagedProcess, ExitCodesAndTheWorkingFolder) {
  TempDir dir;
  LocalManagedProcess table;
  struct Case {
    std::string mode;
    std::string cwd;
    ManagedProcessStatus status;
    std::string folder;
  };
  const Case cases[] = {
      {"exit:0", dir.path(), ManagedProcessStatus::Exited{0}, dir.path()},
      {"exit:1", "/", ManagedProcessStatus::Exited{1},
       std::filesystem::current_path().string()},
      {"exit:255", dir.path(), ManagedProcessStatus::Exited{255}, dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string record = dir / ("record-" + c.mode.substr(5));
    const std::string handle =
        table.spawn(fake_spec({"--port", "0", "two words"}, c.cwd, c.mode, record)).value();
    EXPECT_EQ(wait_exit(table, handle), c.status);
    EXPECT_EQ(table.status(handle).value(), c.status) << "stays exited";
    EXPECT_EQ(read_record(record),
              fmt::format(R"({{"args":["--port","0","two words"],"cwd":"{}"}})", c.folder));
    ASSERT_TRUE(table.kill(handle));
    EXPECT_EQ(table.status(handle).value(), ManagedProcessStatus::Unknown{});
  }
}

TEST(LocalManagedProcess, KilledBySignalUnknownHandlesAndNoZombie) {
  TempDir dir;
  LocalManagedProcess table;
  EXPECT_EQ(table.status("never-issued").value(), ManagedProcessStatus::Unknown{});
  EXPECT_TRUE(table.kill("never-issued"));

  const std::string signalled =
      table.spawn(fake_spec({}, "/", "signal:SIGTERM", dir / "signalled")).value();
  EXPECT_EQ(wait_exit(table, signalled), ManagedProcessStatus::Exited{std::nullopt});
  EXPECT_EQ(table.status(signalled).value(), ManagedProcessStatus::Exited{std::nullopt});

  const std::string record = dir / "killed";
  const std::string handle = table.spawn(fake_spec({"--port", "0"}, "/", "silent", record)).value();
  ASSERT_FALSE(read_record(record).empty());
  const pid_t pid = std::stoi(testing::slurp(record + ".pid"));
  EXPECT_EQ(table.status(handle).value(), ManagedProcessStatus::Running{});
  ASSERT_TRUE(table.kill(handle));
  EXPECT_TRUE(gone(pid)) << "the killed child is left as a zombie";
  EXPECT_TRUE(table.kill(handle)) << "a second kill";
  EXPECT_EQ(table.status(handle).value(), ManagedProcessStatus::Unknown{});
  ASSERT_TRUE(table.kill(signalled));
}

// Gone, or a zombie whose threads are all gone too: one that still has
// threads exiting holds its files, a listening socket among them.
bool ended_now(pid_t pid) {
  const std::string status = testing::slurp("/proc/" + std::to_string(pid) + "/status");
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

bool accepts(std::uint16_t port);

// The usual wrapper: a shell that runs the server without exec, with a
// helper of its own in the background.
std::string write_wrapper(const TempDir& dir) {
  const std::string path = dir / "wrapped-llama-server";
  testing::spit(path,
                fmt::format("#!/bin/sh\nsleep 600 &\necho $! > \"$FAKE_LLAMA_RECORD.helper\"\n"
                            "\"{}\" \"$@\"\necho after\n",
                            kFake));
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(LocalManagedProcess, AKillEndsAWrappedServerWithAllItStartedBeforeItAnswers) {
  TempDir dir;
  LocalManagedProcess table;
  const std::uint16_t port = free_port();
  const std::string record = dir / "wrapped";
  domain::SpawnSpec spec =
      fake_spec({"--port", std::to_string(port), "--host", "127.0.0.1"}, "/", "serve:0", record);
  spec.program = write_wrapper(dir);
  const std::string handle = table.spawn(spec).value();
  ASSERT_TRUE(accepts(port));
  ASSERT_FALSE(read_record(record + ".helper").empty());
  const pid_t server = std::stoi(testing::slurp(record + ".pid"));
  const pid_t helper = std::stoi(testing::slurp(record + ".helper"));
  ASSERT_FALSE(ended_now(server));

  ASSERT_TRUE(table.kill(handle));
  EXPECT_TRUE(ended_now(server)) << "the wrapped server runs on";
  EXPECT_TRUE(ended_now(helper)) << "the wrapper's helper runs on";
  EXPECT_FALSE(listens(port)) << "the port is still held";
  EXPECT_EQ(table.status(handle).value(), ManagedProcessStatus::Unknown{});
}

TEST(LocalManagedProcess, StartFailureNamesTheProgram) {
  LocalManagedProcess table;
  domain::SpawnSpec spec;
  spec.program = "/nonexistent/llama-server";
  spec.cwd = "/";
  const auto handle = table.spawn(spec);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message(),
            "process failed: /nonexistent/llama-server: No such file or directory (os error 2)");
}

TEST(HttpOpenAiCompatibleProbe, AddressesOfBothRequests) {
  struct Case {
    std::string base;
    std::string models;
    std::string health;
  };
  const Case cases[] = {
      {"http://h/v1", "http://h/v1/models", "http://h/health"},
      {"http://h/v1/", "http://h/v1/models", "http://h/health"},
      {"http://h/v1/v1", "http://h/v1/v1/models", "http://h/health"},
      {"http://h//", "http://h/models", "http://h/health"},
      {"http://h", "http://h/models", "http://h/health"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe_models_url(c.base), c.models) << c.base;
    EXPECT_EQ(probe_health_url(c.base), c.health) << c.base;
  }
}

TEST(HttpOpenAiCompatibleProbe, ReadyOnTheModelsOrTheHealthPathOnly) {
  using testing::HttpReply;
  using testing::LoopbackHttpServer;
  using testing::json_reply;
  struct Case {
    std::string name;
    std::string suffix;
    std::map<std::string, HttpReply> routes;
    domain::ModelServerReadiness outcome;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"models answers",
       "/v1",
       {{"/v1/models", json_reply("{}")}},
       domain::ModelServerReadiness::Ready,
       {"/v1/models"}},
      {"health answers",
       "/v1",
       {{"/health", json_reply("{}")}},
       domain::ModelServerReadiness::Ready,
       {"/v1/models", "/health"}},
      {"a trailing slash",
       "/v1/",
       {{"/health", json_reply("{}")}},
       domain::ModelServerReadiness::Ready,
       {"/v1/models", "/health"}},
      // Any web page on the port answers its root: no model server.
      {"only the root answers",
       "/v1",
       {{"/", json_reply("{}")}, {"/v1/", json_reply("{}")}},
       domain::ModelServerReadiness::NotReady,
       {"/v1/models", "/health"}},
      {"health still loading",
       "/v1",
       {{"/", json_reply("{}")},
        {"/health", json_reply(R"({"error":{"code":503}})", 503, "Service Unavailable")}},
       domain::ModelServerReadiness::NotReady,
       {"/v1/models", "/health"}},
  };
  HttpOpenAiCompatibleProbe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(testing::kByPath, c.routes);
    domain::ModelServerEndpoint endpoint{server.url() + c.suffix, 1};
    EXPECT_EQ(probe.probe(endpoint), c.outcome);
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
  }
}

bool accepts(std::uint16_t port) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(HttpOpenAiCompatibleProbe, AgainstTheFakeServer) {
  TempDir dir;
  LocalManagedProcess table;
  HttpOpenAiCompatibleProbe probe;
  struct Case {
    std::string mode;
    domain::ModelServerReadiness outcome;
  };
  const Case cases[] = {
      {"serve:300", domain::ModelServerReadiness::Ready},
      // Accepts and never answers: both requests run into their limit.
      {"silent", domain::ModelServerReadiness::NotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::uint16_t port = free_port();
    const std::string handle =
        table
            .spawn(fake_spec({"--port", std::to_string(port), "--host", "127.0.0.1"}, "/",
                             c.mode, dir / c.mode.substr(0, 5)))
            .value();
    ASSERT_TRUE(accepts(port));
    EXPECT_EQ(probe.probe({fmt::format("http://127.0.0.1:{}/v1", port), port}), c.outcome);
    ASSERT_TRUE(table.kill(handle));
  }
}

}  // namespace
}  // namespace kavo::infrastructure::model_server
