// `tools/call kavo_list_agents` on a project's MCP socket (the real server,
// dispatch and permission file; the caller registered as an agent) beside
// a bare line echo on the same kind of socket, with 1 and 16 connections.
// Goal: the call's median within 100 µs of the echo's, and 16 connections
// serving at least as many calls per second as one. The same call with
// 255 idle agents connected beside none (the socket serves 256 at once,
// the caller included): within 10 %.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/service.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/server_handle.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A line echo on a Unix socket: one thread per connection.
class Echo {
 public:
  explicit Echo(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(path_.begin(), path_.end(), addr.sun_path);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        threads_.emplace_back([fd] {
          infrastructure::LineReader reader(fd);
          while (auto line = reader.read_line())
            if (!infrastructure::write_all(fd, *line)) return;
        });
      }
    });
  }
  ~Echo() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

struct McpFixture {
  std::string root = (std::filesystem::temp_directory_path() / "kavo-bench-mcp").string();
  domain::Project project;
  std::shared_ptr<application::OrchestratorService> service;
  std::shared_ptr<infrastructure::ProcAgentProcessRegistry> processes =
      std::make_shared<infrastructure::ProcAgentProcessRegistry>();
  std::optional<infrastructure::McpServerHandle> handle;
  std::string socket;

  McpFixture() {
    std::filesystem::create_directories(root + "/.kavoi");
    project.id = domain::ProjectId::new_random();
    project.name = "bench";
    project.root = *domain::ProjectPath::create(root);
    domain::AgentManifest manifest;
    for (int i = 0; i < 10; ++i) {
      domain::ManifestEntry e;
      e.agent_id = domain::AgentId::new_random();
      e.name = "Agent " + std::to_string(i);
      e.md_path = "agents/agent-" + std::to_string(i) + ".md";
      e.profile_id = domain::ProfileId::new_random();
      manifest.agents.push_back(std::move(e));
    }
    std::ofstream(root + "/.kavoi/agents.json") << json::write(manifest) << "\n";
    std::ofstream(root + "/.kavoi/mcp-tool-permissions.json")
        << R"({"version":1,"projectDefault":{"allowedTools":["kavo_list_agents"]},"agents":[]})";
    auto fs = std::make_shared<infrastructure::LocalFileSystem>();
    service =
        std::make_shared<application::OrchestratorService>(application::OrchestratorServicePorts{
            nullptr, nullptr,
            std::make_shared<application::ListAgents>(application::ListAgentsPorts{
                std::make_shared<infrastructure::store::context::KavoiContextStore>(fs)}),
            nullptr, nullptr, nullptr, nullptr, nullptr});
    // This process calls as an agent, so every call reads the permissions.
    processes->register_process(::getpid(), {project.id, manifest.agents[0].agent_id.to_string()});
    socket = *infrastructure::mcp_endpoint_in(project.id, {root + "/run"});
    handle.emplace(infrastructure::McpServerHandle::start(
        socket,
        infrastructure::McpServer(project, service)
            .with_mcp_tool_permissions(
                std::make_shared<
                    infrastructure::store::mcp_tool_permission::FsMcpToolPermissionStore>(fs)),
        project.id, processes));
  }
  ~McpFixture() {
    handle.reset();
    std::filesystem::remove_all(root);
  }
};

McpFixture& mcp() {
  static McpFixture f;
  return f;
}

Echo& echo() {
  static Echo e((std::filesystem::temp_directory_path() / "kavo-bench-echo.sock").string());
  return e;
}

const std::string kCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kavo_list_agents","arguments":{}}})"
    "\n";

void round_trips(benchmark::State& state, int fd, const std::string& request) {
  infrastructure::LineReader reader(fd);
  for (auto _ : state) {
    if (!infrastructure::write_all(fd, request)) {
      state.SkipWithError("write failed");
      break;
    }
    auto line = reader.read_line();
    if (!line) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_McpListAgentsCall(benchmark::State& state) {
  auto& f = mcp();
  const int fd = connect_to(f.socket);
  if (fd < 0 || !infrastructure::write_all(fd, infrastructure::handshake_line(f.project.id, ""))) {
    state.SkipWithError("no connection");
    return;
  }
  round_trips(state, fd, kCall);
  ::close(fd);
}
BENCHMARK(BM_McpListAgentsCall)->Threads(1)->Threads(16)->UseRealTime();

void BM_McpLineEcho(benchmark::State& state) {
  const int fd = connect_to(echo().path());
  if (fd < 0) {
    state.SkipWithError("no connection");
    return;
  }
  round_trips(state, fd, kCall);
  ::close(fd);
}
BENCHMARK(BM_McpLineEcho)->Threads(1)->Threads(16)->UseRealTime();

// Agents past their handshake that send nothing more, held by child
// processes of 16 connections each (the server's cap per process).
class IdleAgents {
 public:
  IdleAgents(const std::string& socket, const std::string& handshake, int count) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    release_ = release[1];
    for (int left = count; left > 0; left -= 16) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(release[1]);
        for (int i = 0; i < std::min(left, 16); ++i) {
          const int fd = connect_to(socket);
          if (fd >= 0) (void)!::write(fd, handshake.data(), handshake.size());
        }
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
      }
      if (child > 0) children_.push_back(child);
    }
    char c;
    for (std::size_t i = 0; i < children_.size(); ++i) (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(release[0]);
  }
  ~IdleAgents() {
    ::close(release_);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  IdleAgents(const IdleAgents&) = delete;
  IdleAgents& operator=(const IdleAgents&) = delete;

 private:
  int release_ = -1;
  std::vector<pid_t> children_;
};

void BM_McpListAgentsCallBesideIdleAgents(benchmark::State& state) {
  auto& f = mcp();
  const std::string handshake = infrastructure::handshake_line(f.project.id, "");
  IdleAgents idle(f.socket, handshake, static_cast<int>(state.range(0)));
  const int fd = connect_to(f.socket);
  if (fd < 0 || !infrastructure::write_all(fd, handshake)) {
    state.SkipWithError("no connection");
    return;
  }
  round_trips(state, fd, kCall);
  ::close(fd);
}
BENCHMARK(BM_McpListAgentsCallBesideIdleAgents)->Arg(0)->Arg(255)->UseRealTime();

}  // namespace
