#include "infrastructure/orchestrator/mcp/server_handle.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "infrastructure/agent_processes.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "infrastructure/orchestrator/testing.hpp"
#include "infrastructure/testing.hpp"

extern char** environ;

namespace kavo::infrastructure {
namespace {

using testing::agent_id;
using testing::TempDir;

// The node client of testdata/, started before it connects so that the
// test can register it as an agent first.
class Client {
 public:
  explicit Client(const std::string& socket, std::optional<int> uid = std::nullopt) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {"node", testing::testdata("mcp_client.js"), socket};
    if (uid) args.push_back(std::to_string(*uid));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Client() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // 0: served to the end; 2: the server reset the connection; 3: no
  // connection.
  int exit_code() const { return exit_code_; }

  // Sends the lines, then everything the server wrote until it closed.
  std::string exchange(std::string_view lines) {
    EXPECT_TRUE(write_all(in_, lines));
    ::close(in_);
    in_ = -1;
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int exit_code_ = -1;
};

const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                "\n";
const std::string kInitialized =
    R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kavo-orchestrator","version":"0.3.0"}}})"
    "\n";

class McpSocketTest : public ::testing::Test {
 protected:
  TempDir dir;
  domain::Project project = testing::project_in(dir.path());
  testing::Orchestrator orchestrator{project};
  std::shared_ptr<ProcAgentProcessRegistry> processes =
      std::make_shared<ProcAgentProcessRegistry>();
  std::mutex mutex;
  std::vector<std::string> ready;
  std::string socket = *mcp_endpoint_in(project.id, {dir / "run"});

  McpServerHandle start() {
    McpServer server =
        McpServer(project, orchestrator.service).with_ready_sink([this](const std::string& r) {
          std::lock_guard lock(mutex);
          ready.push_back(r);
        });
    return McpServerHandle::start(socket, std::move(server), project.id, processes);
  }
  std::vector<std::string> take_ready() {
    std::lock_guard lock(mutex);
    return std::exchange(ready, {});
  }
};

TEST_F(McpSocketTest, TheConnectionsRequesterIsThePeersRegisteredAgent) {
  auto handle = start();
  ASSERT_TRUE(handle.listening());
  const std::string alice = agent_id(1).to_string();
  const std::string hex = project_hex(project.id);
  struct Case {
    std::string name;
    bool registered;
    std::string handshake;
    std::string expected;
    std::vector<std::string> ready;
  };
  const std::vector<Case> cases = {
      {"agent, handshake names it", true, handshake_line(project.id, alice), kInitialized, {alice}},
      {"agent, handshake without requester",
       true,
       R"({"project":")" + hex + "\"}\n",
       kInitialized,
       {alice}},
      {"agent, project null",
       true,
       R"({"project":null})"
       "\n",
       kInitialized,
       {alice}},
      {"agent claiming another agent",
       true,
       handshake_line(project.id, agent_id(2).to_string()),
       "",
       {}},
      {"agent claiming a ticket assistant",
       true,
       handshake_line(project.id, "ticket-assistant:" + hex + ":4"),
       "",
       {}},
      {"hyphenated project", true, R"({"project":")" + project.id.to_string() + "\"}\n", "", {}},
      {"unregistered peer claiming an agent",
       false,
       handshake_line(project.id, alice),
       kInitialized,
       {}},
      {"handshake not JSON", false, "hello\n", kInitialized, {}},
  };
  for (const auto& c : cases) {
    Client client(socket);
    if (c.registered) processes->register_process(client.pid(), {project.id, alice});
    EXPECT_EQ(client.exchange(c.handshake + kInitialize), c.expected) << c.name;
    EXPECT_EQ(client.exit_code() == 0 || c.expected.empty(), true) << c.name;
    EXPECT_NE(client.exit_code(), 3) << c.name;
    EXPECT_EQ(take_ready(), c.ready) << c.name;
    processes->remove_process(client.pid());
  }
}

TEST_F(McpSocketTest, AnAgentOfAnotherProjectOrAnotherUserIsClosedWithoutAByte) {
  auto handle = start();
  {
    Client client(socket);
    processes->register_process(
        client.pid(), {domain::ProjectId::from_uuid(Uuid::new_v4()), agent_id(1).to_string()});
    EXPECT_EQ(client.exchange(kInitialize), "");
  }
  // Another user: the socket lives in a folder it may reach for this test.
  ::chmod((dir / "run").c_str(), 0755);
  ::chmod((dir / "run/kavo-mcp").c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(socket.c_str(), 0777);
  Client stranger(socket, 65534);
  EXPECT_EQ(stranger.exchange(kInitialize + R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                            "\n"),
            "");
  EXPECT_NE(stranger.exit_code(), 3);
}

TEST_F(McpSocketTest, RequestsBehindTheHandshakeAreServedAndStopRemovesTheSocket) {
  {
    // A stale socket file is replaced; the first server's listener is gone.
    auto stale = start();
    stale.stop();
  }
  ASSERT_EQ(::mknod(socket.c_str(), S_IFSOCK | 0600, 0), 0);
  auto handle = start();
  ASSERT_TRUE(handle.listening());
  Client client(socket);
  // Answers come in the order the calls finish.
  std::string answers = client.exchange("{}\n" + kInitialize +
                                        R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                        "\n");
  const std::string ping =
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: ping"}})"
      "\n";
  if (answers.starts_with(ping)) answers = answers.substr(ping.size()) + ping;
  EXPECT_EQ(answers, kInitialized + ping);
  handle.stop();
  handle.stop();
  EXPECT_FALSE(testing::exists(socket));
  // Anything other than a socket at the path is left, and nothing listens.
  ::mkdir(socket.c_str(), 0700);
  auto blocked = start();
  EXPECT_FALSE(blocked.listening());
  EXPECT_TRUE(testing::exists(socket));
}

TEST_F(McpSocketTest, StopEndsConnectionsInTheMiddleOfACall) {
  auto tickets = std::make_shared<testing::FakeTicketTools>();
  auto handle = McpServerHandle::start(
      socket, McpServer(project, orchestrator.service).with_ticket_tools(tickets), project.id,
      processes);
  Client client(socket);
  std::thread talk([&] {
    client.exchange(
        "{}\n"
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kavo_ticket_read","arguments":{"gate":1}}})"
        "\n");
  });
  tickets->gate.await_waiting(1);
  std::thread opener([&] { tickets->gate.open(); });
  handle.stop();
  opener.join();
  talk.join();
  EXPECT_FALSE(testing::exists(socket));
}


// The MCP SDK's client, when node has it: connect, list, a call per group.
TEST_F(McpSocketTest, TheSdkClientConnectsListsAndCalls) {
  if (std::system("node -e \"require.resolve('@modelcontextprotocol/sdk/client/index.js')\" "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "@modelcontextprotocol/sdk is not installed";
  auto handle = McpServerHandle::start(
      socket,
      McpServer(project, orchestrator.service)
          .with_ticket_tools(std::make_shared<testing::FakeTicketTools>())
          .with_template_tools(std::make_shared<testing::FakeTemplateTools>()),
      project.id, processes);
  const std::string command =
      "node " + testing::testdata("sdk_client.js") + " " + socket + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(out,
            "server kavo-orchestrator 0.3.0\n"
            "tools 30 kavo_list_agents kavo_template_delete\n"
            "kavo_ask_agent error -32602\n"
            "kavo_ticket_read false {\"tool\":\"kavo_ticket_read\",\"requester\":\"\",\"arguments\":{}}\n"
            "kavo_template_list false {\"deleted\":false}\n");
}

}  // namespace
}  // namespace kavo::infrastructure
