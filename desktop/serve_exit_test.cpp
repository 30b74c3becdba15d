// `kavo --serve` ended by a termination signal, through the executable: it
// ends what its clients started, as the window's exit does.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/model_server/servers.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "base/uuid.hpp"
#include "desktop/testing/served.hpp"
#include "domain/model_server.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/project.hpp"
#include "infrastructure/testing/free_port.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"
#include "web-server/testing/ws_client.hpp"

extern char** environ;

namespace kavo::desktop {
namespace {

using namespace std::chrono_literals;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using web_server::testing::WsClient;

const std::filesystem::path kSource =
    std::filesystem::path(__FILE__).parent_path().parent_path();
constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

// Gone, or a zombie its new parent has yet to reap.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Waits for the condition, and says whether it came within `limit`.
template <class F>
bool eventually(F check, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

pid_t pid_in(const std::string& path) {
  const std::string text = slurp(path);
  return text.empty() ? -1 : static_cast<pid_t>(std::stoi(text));
}

// A project with one agent whose OpenCode profile runs on a local model
// server that stops with the application: the fake `llama-server`.
std::string prepare_data(const infrastructure::testing::TempDir& dir) {
  backend::core::CoreSettings settings;
  settings.env.home = dir / "home";
  settings.env.xdg_runtime_dir = dir / "run";
  settings.env.tmpdir = dir / "tmp";
  settings.mcp_endpoint = [](domain::ProjectId) { return std::optional<std::string>(); };
  std::shared_ptr<backend::core::BackendCore> core =
      backend::core::BackendCore::build(dir / "data", std::move(settings));
  const auto project = *domain::Project::create(
      domain::ProjectId::from_uuid(*Uuid::parse(kProject)), "proj",
      *domain::ProjectPath::create(dir / "proj"), domain::RemoteLocal{}, 1700000000000);
  EXPECT_TRUE(core->ports->project_store->save_project(project));

  domain::LocalModelServerConfig server;
  server.id = domain::LocalModelServerId::new_random();
  server.name = "fake";
  const std::uint16_t port = infrastructure::testing::free_port();
  server.endpoint =
      domain::ModelServerEndpoint::create("http://127.0.0.1:" + std::to_string(port), port).value();
  spit(dir / "model.gguf", "gguf");
  server.model = {"m", "M",
                  domain::ModelSourceLocalPath{domain::ModelPath::create(dir / "model.gguf").value()},
                  "served"};
  server.binary = (kSource / "infrastructure/model_server/testdata/llama-server").string();
  server.auto_start = true;
  server.stop_policy = domain::StopPolicy::StopOnAppExit;
  EXPECT_TRUE(core->model_servers->save_model_server->execute(server));

  domain::AgentProfile profile;
  profile.id = domain::ProfileId::from_uuid(*Uuid::parse("22222222-2222-4222-8222-222222222222"));
  profile.name = "fake";
  profile.command = (kSource / "desktop/testdata/e2e_agent_cli.js").string();
  profile.context_injection.value = domain::ContextInjection::ConventionFile{"AGENTS.md"};
  profile.cwd_template = "{agentRunDir}";
  profile.structured_adapter = domain::StructuredAdapter::OpenCode;
  domain::OpenCodeConfig opencode;
  opencode.base_url = "http://127.0.0.1:1/v1";
  opencode.model = "m";
  opencode.local_model_server_id = server.id;
  profile.opencode = opencode;
  EXPECT_TRUE(core->ports->profile_store->save(profile));
  auto agent =
      core->agents->create_agent_from_scratch->execute({project, "Dev", std::nullopt, profile.id});
  EXPECT_TRUE(agent);
  core->shutdown();
  return agent ? fmt::format("{}", agent->id) : std::string();
}

using testing::line_value;

// The server with its home, runtime and temporary folders in `dir`, its
// stand-in llama server told to serve.
testing::ServeProcess start_serve(const infrastructure::testing::TempDir& dir) {
  std::vector<std::string> argv{"/usr/bin/env",
                                "HOME=" + dir / "home",
                                "XDG_RUNTIME_DIR=" + dir / "run",
                                "TMPDIR=" + dir / "tmp",
                                "FAKE_LLAMA_MODE=serve:0",
                                "FAKE_LLAMA_RECORD=" + dir / "llama",
                                KAVO_EXE,
                                "--serve",
                                "--listen",
                                "127.0.0.1:0",
                                "--web-root",
                                dir / "web",
                                "--app-data-dir",
                                dir / "data",
                                "--new-code"};
  return testing::start_serve(std::move(argv));
}

// Once with its standard error read to the end, once with that pipe's
// reader gone (as a closed terminal or log reader leaves it).
void end_by_signal(bool reader_gone) {
  infrastructure::testing::TempDir dir;
  spit(dir / "web/index.html", "<p>served</p>");
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "proj");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "tmp");
  const std::string agent = prepare_data(dir);
  ASSERT_FALSE(agent.empty());

  testing::ServeProcess served = start_serve(dir);
  ASSERT_GT(served.pid, 0);
  // A failed step leaves nothing running behind the test.
  struct Reaped {
    pid_t& pid;
    std::vector<pid_t> strays{};
    ~Reaped() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      for (const pid_t stray : strays)
        if (stray > 0 && !gone(stray)) ::kill(stray, SIGKILL);
    }
  } reaped{served.pid};
  const std::string address = line_value(served.err, "Kavo server listening on ");
  const std::string code = line_value(served.err, "Kavo pairing code: ");
  ASSERT_FALSE(address.empty()) << served.err;
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  const std::string origin = "Origin: http://" + address;
  const std::string body = R"({"code":")" + code + R"(","name":"d"})";
  const std::string paired =
      web_server::testing::exchange(
          port, {"POST /api/pair HTTP/1.1\r\nHost: x\r\n" + origin +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body})
          .bytes;
  const std::string cookie = web_server::testing::header_of(paired, "set-cookie");
  ASSERT_FALSE(cookie.empty()) << paired;
  WsClient ws(port, {origin, "Cookie: " + cookie.substr(0, cookie.find(';')), "Upgrade: websocket",
                     "Connection: Upgrade",
                     "Sec-WebSocket-Key: " + std::string(web_server::testing::kWsKey),
                     "Sec-WebSocket-Version: 13"});
  ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101 ")) << ws.head();

  // A program that ignores the hang-up a closing terminal sends.
  const std::string held = dir / "held.pid";
  ws.send(web_server::testing::text(fmt::format(
      R"({{"id":"t","kind":"terminal.open","payload":{{"cwd":"{}","rows":24,"cols":80,"command":"/bin/sh","args":["-c","trap '' HUP; echo $$ > {}.part && mv {}.part {}; exec sleep 600"]}}}})",
      dir.path(), held, held, held)));
  // The agent's launch starts its model server first; whether the fake
  // agent then runs does not matter here.
  ws.send(web_server::testing::text(fmt::format(
      R"({{"id":"l","kind":"agent.launch","payload":{{"projectId":"{}","agentId":"{}","rows":24,"cols":80}}}})",
      kProject, agent)));
  ASSERT_TRUE(eventually([&] { return pid_in(held) > 0; })) << "the terminal's program never ran";
  reaped.strays.push_back(pid_in(held));
  if (!eventually([&] { return pid_in(dir / "llama.pid") > 0; })) {
    std::string frames;
    while (auto frame = ws.next(1s)) frames += *frame + "\n";
    FAIL() << "no model server was started; the socket said:\n" << frames;
  }
  const pid_t program = pid_in(held);
  const pid_t model = pid_in(dir / "llama.pid");
  reaped.strays.push_back(model);
  ASSERT_FALSE(gone(program));
  ASSERT_FALSE(gone(model));

  if (reader_gone) ::close(served.err_fd);
  ASSERT_EQ(::kill(served.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(served.pid, &status, 0), served.pid);
  served.pid = -1;
  std::string rest;
  if (!reader_gone) {
    char buf[4096];
    for (ssize_t n; (n = ::read(served.err_fd, buf, sizeof buf)) > 0;)
      rest.append(buf, static_cast<std::size_t>(n));
    ::close(served.err_fd);
    EXPECT_NE(rest.find("kavo --serve: SIGTERM received; shutting down in order\n"),
              std::string::npos)
        << rest;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rest;
  // A kill that was sent may take a moment to land.
  EXPECT_TRUE(eventually([&] { return gone(program); })) << "the terminal's program runs on";
  EXPECT_TRUE(eventually([&] { return gone(model); })) << "the model server runs on";
}

TEST(ServeExit, ATerminationSignalEndsTheModelServersAndTerminalsItStarted) {
  for (const bool reader_gone : {false, true}) {
    SCOPED_TRACE(reader_gone ? "standard error's reader gone" : "standard error read");
    end_by_signal(reader_gone);
  }
}

}  // namespace
}  // namespace kavo::desktop
