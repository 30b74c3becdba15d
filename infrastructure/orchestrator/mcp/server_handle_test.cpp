#include "infrastructure/orchestrator/mcp/server_handle.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <functional>

#include "base/unique_fd.hpp"
#include "diag/capture.hpp"
#include "domain/testing/process_limit.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/sandbox/gated_peers.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/agent_clis.hpp"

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

// A bare connection to the socket, -1 when none could be made.
int connect_to(const std::string& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(socket.begin(), socket.end(), addr.sun_path);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether the server has closed the connection (bounded wait when asked).
bool closed_by_server(int fd, int wait_ms = 0) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Sends the lines on `fd` and reads up to the first line feed of the
// answer; "" when the server closed first.
std::string ask(int fd, std::string_view lines) {
  if (!write_all(fd, lines)) return "";
  std::string got;
  char c;
  while (::read(fd, &c, 1) == 1) {
    got += c;
    if (c == '\n') break;
  }
  return got;
}

// Clock ticks this process has spent on a processor so far, from its
// /proc/self/stat opened on `stat` (opened before the descriptors run out).
long cpu_ticks(int stat) {
  char buffer[1024] = {};
  const ssize_t got = ::pread(stat, buffer, sizeof buffer - 1, 0);
  const std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return -1;
  // utime and stime: the 14th and 15th fields, the 12th and 13th after ")".
  std::size_t at = close + 2;
  for (int field = 3; field < 14; ++field) at = text.find(' ', at) + 1;
  long utime = 0, stime = 0;
  const char* p = text.data() + at;
  p = std::from_chars(p, text.data() + text.size(), utime).ptr + 1;
  std::from_chars(p, text.data() + text.size(), stime);
  return utime + stime;
}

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

  McpServerHandle start(McpConnectionLimits limits = {}) {
    McpServer server =
        McpServer(project, orchestrator.service).with_ready_sink([this](const std::string& r) {
          std::lock_guard lock(mutex);
          ready.push_back(r);
        });
    return McpServerHandle::start(socket, std::move(server), project.id, processes, limits);
  }
  std::string handshake() const { return R"({"project":")" + project_hex(project.id) + "\"}\n"; }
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
  ::chmod((dir / "run/kavo-mcp/" + project_hex(project.id)).c_str(), 0755);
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

// At the user's process limit there is no thread to accept on: the handle
// does not listen, says why and leaves no socket behind, so that its owner
// reports it and starts it again later. In a child allowed no thread (as
// root, first a user no other process runs as).
TEST_F(McpSocketTest, WithoutAnAcceptThreadNothingListens) {
  constexpr uid_t kLoneId = 61741;
  // The socket's folders are the child's, whoever it becomes.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), kLoneId, kLoneId), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), kLoneId, kLoneId), 0);
  }
  const std::string said = domain::testing::answer_at_the_process_limit(kLoneId, 0, [&] {
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto handle = start();
    handle.stop();
    std::string out;
    for (const auto& line : capture.diag_lines()) out += line + "\n";
    return out + fmt::format("listening={} socket={}", handle.listening(), testing::exists(socket));
  });
  EXPECT_EQ(said, "[mcp] no thread to accept connections on " + socket +
                      ": Resource temporarily unavailable\nlistening=false socket=false");
  auto again = start();
  EXPECT_TRUE(again.listening());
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

// The MCP SDK's client of the pinned set: connect, list, a call per group.
TEST_F(McpSocketTest, TheSdkClientConnectsListsAndCalls) {
  const std::string node = "NODE_PATH=" + testing::agent_clis_modules() + " node";
  if (std::system((node + " -e \"require.resolve('@modelcontextprotocol/sdk/client/index.js')\" "
                          ">/dev/null 2>&1")
                      .c_str()) != 0)
    GTEST_SKIP() << testing::agent_clis_missing_reason();
  auto handle = McpServerHandle::start(
      socket,
      McpServer(project, orchestrator.service)
          .with_ticket_tools(std::make_shared<testing::FakeTicketTools>())
          .with_template_tools(std::make_shared<testing::FakeTemplateTools>()),
      project.id, processes);
  const std::string command =
      node + " " + testing::testdata("sdk_client.js") + " " + socket + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(
      out,
      "server kavo-orchestrator 0.3.0\n"
      "tools 30 kavo_list_agents kavo_template_delete\n"
      "kavo_ask_agent error -32602\n"
      "kavo_ticket_read false {\"tool\":\"kavo_ticket_read\",\"requester\":\"\",\"arguments\":{}}\n"
      "kavo_template_list false {\"deleted\":false}\n");
}

// Connections over a cap, per peer process or in all, are closed at once
// with a log line; the others are served as usual.
TEST_F(McpSocketTest, ConnectionsOverACapAreClosedAtOnce) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto handle = start({.total = 6, .per_peer = 4});
  std::vector<int> ours;
  for (int i = 0; i < 6; ++i) ours.push_back(connect_to(socket));
  // Accepted in order: the fifth and sixth are over this process's cap.
  EXPECT_TRUE(closed_by_server(ours[4], 5000));
  EXPECT_TRUE(closed_by_server(ours[5], 5000));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(closed_by_server(ours[i])) << i;

  // Another process gets two more, which fills the socket.
  int report[2], release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    // Ours would stay open in here after we close them.
    for (int fd : ours) ::close(fd);
    ::close(release[1]);
    std::vector<int> its;
    for (int i = 0; i < 4; ++i) its.push_back(connect_to(socket));
    // Accepted in order: the last two are over the socket's cap.
    char closed = 0;
    for (int i = 3; i >= 0; --i) closed += closed_by_server(its[i], i >= 2 ? 5000 : 0) ? 1 : 0;
    (void)!::write(report[1], &closed, 1);
    (void)!::read(release[0], &closed, 1);
    ::_exit(0);
  }
  char closed = 0;
  ASSERT_EQ(::read(report[0], &closed, 1), 1);
  EXPECT_EQ(closed, 2);
  const int refused = connect_to(socket);
  EXPECT_EQ(ask(refused, handshake() + kInitialize), "");

  // One of ours ends: a new one is served.
  ::close(ours[0]);
  std::string answer;
  for (int i = 0; i < 500 && answer.empty(); ++i) {
    const int next = connect_to(socket);
    answer = ask(next, handshake() + kInitialize);
    ::close(next);
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer, kInitialized);
  (void)!::write(release[1], "x", 1);
  ::waitpid(other, nullptr, 0);
  for (int fd : {ours[1], ours[2], ours[3], ours[4], ours[5], refused, report[0], report[1],
                 release[0], release[1]})
    ::close(fd);
  const auto lines = capture.diag_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(fmt::format("[mcp] connection of process {} closed: ", ::getpid()));
  })) << ::testing::PrintToString(lines);
}

// A process that waits until it is killed, standing for an agent.
class Waiting {
 public:
  Waiting() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Waiting() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The socket gate connects a confined agent's socket from our own
// process, so the kernel names us as the peer: the server takes the agent
// the gate recorded for the socket instead, counts it as itself against
// the cap, and closes a connection whose agent is gone.
TEST_F(McpSocketTest, AConnectionTheGateMadeIsItsAgents) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto handle = start({.total = 64, .per_peer = 3});
  const Waiting alice_process, bob_process;
  const std::string alice = agent_id(1).to_string(), bob = agent_id(2).to_string();
  processes->register_process(alice_process.pid(), {project.id, alice});
  processes->register_process(bob_process.pid(), {project.id, bob});
  constexpr std::uint64_t kGate = 1u << 30;
  const auto started = [](pid_t pid) { return process_start_time(pid).value_or(0); };
  // As the gate connects: the agent's socket recorded, then connected.
  const auto gated = [&](pid_t agent, std::uint64_t agent_started) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    remember_gated(kGate, st.st_ino, agent, agent_started);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(socket.begin(), socket.end(), addr.sun_path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  struct Case {
    std::string name;
    std::function<int()> connect;
    std::string expected;
    std::vector<std::string> ready;
  };
  const std::vector<Case> cases = {
      {"alice's", [&] { return gated(alice_process.pid(), started(alice_process.pid())); },
       kInitialized, {alice}},
      {"bob's", [&] { return gated(bob_process.pid(), started(bob_process.pid())); }, kInitialized,
       {bob}},
      {"ours, not the gate's", [&] { return connect_to(socket); }, kInitialized, {}},
      {"an agent whose number is another's now",
       [&] { return gated(alice_process.pid(), started(alice_process.pid()) + 1); }, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.connect();
    EXPECT_EQ(ask(fd, handshake() + kInitialize), c.expected);
    ::close(fd);
    EXPECT_EQ(take_ready(), c.ready);
  }
  // Accepted late, on a listener of the test's own: a connection whose
  // client end closed first, or whose gate ended first, is nobody's; one
  // connected again meanwhile is still its agent's.
  {
    const std::string late = dir / "late.sock";
    const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(late.begin(), late.end(), addr.sun_path);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    const auto connect_late = [&](std::uint64_t gate) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct stat st {};
      EXPECT_EQ(::fstat(fd, &st), 0);
      remember_gated(gate, st.st_ino, alice_process.pid(), started(alice_process.pid()));
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      return fd;
    };
    const int closed = connect_late(kGate);
    EXPECT_TRUE(write_all(closed, handshake() + kInitialize));
    ::close(closed);
    const int ended = connect_late(kGate + 1);
    forget_gate(kGate + 1);
    const int kept = connect_late(kGate);
    // Connected again as the gate would, the same socket: that connect
    // fails, and takes nothing of the first's record.
    struct stat again {};
    ASSERT_EQ(::fstat(kept, &again), 0);
    EXPECT_EQ(remember_gated(kGate, again.st_ino, bob_process.pid(), started(bob_process.pid())), 0u);
    forget_gated(again.st_ino, 0);
    for (const auto& [name, expected] : {std::pair{"its client end closed", false},
                                         std::pair{"its gate ended", false},
                                         std::pair{"connected again meanwhile", true}}) {
      SCOPED_TRACE(name);
      const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const auto peer = peer_process(accepted.get());
      EXPECT_EQ(peer.has_value(), expected);
      if (expected) {
        EXPECT_EQ(*peer, alice_process.pid());
      }
      // Taken once.
      EXPECT_FALSE(expected && peer_process(accepted.get()) == alice_process.pid());
    }
    ::close(ended);
    ::close(kept);
  }
  // Alice's connections over her cap are closed; bob's next is served.
  std::vector<int> hers;
  for (int i = 0; i < 4; ++i) hers.push_back(gated(alice_process.pid(), started(alice_process.pid())));
  EXPECT_TRUE(closed_by_server(hers[3], 5000));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(closed_by_server(hers[i])) << i;
  const int his = gated(bob_process.pid(), started(bob_process.pid()));
  EXPECT_EQ(ask(his, handshake() + kInitialize), kInitialized);
  for (const int fd : hers) ::close(fd);
  ::close(his);
  forget_gate(kGate);
}

// A connection must send its whole handshake line within the deadline;
// one that did is served however long it then stays idle.
TEST_F(McpSocketTest, AConnectionWithoutAHandshakeInTimeIsEnded) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto handle = start({.handshake = std::chrono::milliseconds(200)});
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {{"nothing sent", ""}, {"half a line", R"({"project":)"}};
  for (const Case& c : cases) {
    const int fd = connect_to(socket);
    ASSERT_TRUE(write_all(fd, c.sent)) << c.name;
    EXPECT_TRUE(closed_by_server(fd, 10000)) << c.name;
    ::close(fd);
  }
  const int fd = connect_to(socket);
  ASSERT_TRUE(write_all(fd, handshake()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ask(fd, kInitialize), kInitialized);
  ::close(fd);
}

// 1,100 idle connections from one process, the server's process held to
// 1,024 descriptors: a new agent is still served, and the server idles.
// Then the descriptors run out for real: accepting pauses instead of
// spinning, and goes on once there are descriptors again.
TEST_F(McpSocketTest, AFloodOfIdleConnectionsNeitherStarvesNorSpinsTheServer) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto handle = start();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_GE(saved.rlim_max, 1200u) << "the flood needs more descriptors than the server has";
  rlimit held = saved;
  held.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &held), 0);

  // A peer process that opens `count` connections and holds them until
  // released; the number it made.
  struct Peer {
    pid_t pid = -1;
    int report[2] = {-1, -1};
    int release[2] = {-1, -1};
  };
  const auto prepare = [](Peer& p) { return ::pipe(p.report) == 0 && ::pipe(p.release) == 0; };
  const auto start_peer = [&](Peer& p, int count) {
    p.pid = ::fork();
    if (p.pid == 0) {
      ::close(p.release[1]);
      ::setrlimit(RLIMIT_NOFILE, &saved);
      int made = 0;
      for (int i = 0; i < count; ++i) made += connect_to(socket) >= 0 ? 1 : 0;
      (void)!::write(p.report[1], &made, sizeof made);
      char c;
      (void)!::read(p.release[0], &c, 1);
      ::_exit(0);
    }
    int made = -1;
    (void)!::read(p.report[0], &made, sizeof made);
    return made;
  };
  const auto end_peer = [](Peer& p) {
    for (int fd : {p.report[0], p.report[1], p.release[0], p.release[1]}) ::close(fd);
    if (p.pid > 0) ::waitpid(p.pid, nullptr, 0);
  };

  Peer flood;
  ASSERT_TRUE(prepare(flood));
  EXPECT_EQ(start_peer(flood, 1100), 1100);
  const auto served = [&] {
    const int fd = connect_to(socket);
    const std::string answer = ask(fd, handshake() + kInitialize);
    ::close(fd);
    return answer;
  };
  EXPECT_EQ(served(), kInitialized);
  // An idle server uses next to no processor time; a spinning accept loop
  // would use about 100 ticks a second. Generous for a loaded machine.
  constexpr long kIdleTicks = 50;
  const int stat = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stat, 0);
  long before = cpu_ticks(stat);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_ticks(stat) - before, kIdleTicks);

  // No descriptor left (the lowest free one is the limit) while another
  // peer, with room under its cap, connects.
  Peer late;
  ASSERT_TRUE(prepare(late));
  const int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const int late_made = start_peer(late, 10);
  before = cpu_ticks(stat);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long spent = cpu_ticks(stat) - before;
  const auto lines = capture.diag_lines();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(late_made, 10);
  EXPECT_LT(spent, kIdleTicks);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[mcp] cannot accept a connection: ") && l.ends_with("; pausing 100 ms");
  })) << ::testing::PrintToString(lines);
  // Descriptors again: accepting goes on.
  EXPECT_EQ(served(), kInitialized);

  end_peer(late);
  end_peer(flood);
  ::close(stat);
}

}  // namespace
}  // namespace kavo::infrastructure
