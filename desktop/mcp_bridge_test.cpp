#include "desktop/mcp_bridge.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/testing/bridge_process.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::desktop {
namespace {

using infrastructure::testing::TempDir;
using testing::Child;
using testing::Finished;
using testing::ScriptedServer;

const std::string kKavoExe = KAVO_EXE;

std::vector<std::string> bridge_args(std::vector<std::string> options) {
  options.insert(options.begin(), "mcp-server");
  return options;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

constexpr const char* kHex = "0123abcdef01456789abcdef01234567";

TEST(BridgeArgs, ParsesTheOptionsInOneTable) {
  struct Case {
    std::vector<std::string> args;
    Result<BridgeArgs, std::string> want;
  };
  const Case cases[] = {
      {{"--endpoint", "/s"}, BridgeArgs{"/s", "", ""}},
      {{"--requester", "a", "--project", kHex, "--endpoint", "/s"}, BridgeArgs{"/s", kHex, "a"}},
      // Every form of the id reaches the server as its 32 digits.
      {{"--endpoint", "/s", "--project", "0123abcd-ef01-4567-89ab-cdef01234567"},
       BridgeArgs{"/s", kHex, ""}},
      {{"--endpoint", "/s", "--project", "{0123ABCD-EF01-4567-89AB-CDEF01234567}"},
       BridgeArgs{"/s", kHex, ""}},
      {{"--endpoint", "/s", "--project", "urn:uuid:0123abcd-ef01-4567-89ab-cdef01234567"},
       BridgeArgs{"/s", kHex, ""}},
      {{"--endpoint", "/one", "--endpoint", "/two"}, BridgeArgs{"/two", "", ""}},
      {{"--endpoint", "/s", "--project", "--requester"},
       std::unexpected(
           "--project --requester is not a project id: invalid character: found `r` at 2")},
      {{"--endpoint", "/s", "--project", "p"},
       std::unexpected("--project p is not a project id: invalid character: found `p` at 0")},
      {{"--endpoint", ""}, BridgeArgs{"", "", ""}},
      {{}, std::unexpected("--endpoint is required")},
      {{"--project", "p"}, std::unexpected("--endpoint is required")},
      {{"--endpoint"}, std::unexpected("--endpoint requires a value")},
      {{"--endpoint", "/s", "--project"}, std::unexpected("--project requires a value")},
      {{"--endpoint", "/s", "--requester"}, std::unexpected("--requester requires a value")},
      {{"--project", "--endpoint", "/s"}, std::unexpected("unknown argument: /s")},
      {{"--endpoint=/s"}, std::unexpected("unknown argument: --endpoint=/s")},
      {{"--Endpoint", "/s"}, std::unexpected("unknown argument: --Endpoint")},
      {{"--endpoint", "/s", "extra", "--project"}, std::unexpected("unknown argument: extra")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parse_bridge_args(c.args), c.want);
  }
}

TEST(BridgeArgs, HandshakeLineIsCompactJsonWithALineFeed) {
  EXPECT_EQ((BridgeArgs{"/s", "", ""}.handshake_line()), "{\"project\":\"\",\"requester\":\"\"}\n");
  EXPECT_EQ((BridgeArgs{"/s", "p\\1", "a\"b\n\x01é"}.handshake_line()),
            "{\"project\":\"p\\\\1\",\"requester\":\"a\\\"b\\n\\u0001é\"}\n");
}

TEST(McpBridgeExecutable, OptionFailuresPrintOneLineAndExitOne) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--endpoint"},
      {"--project", "--endpoint", "/s"},
      {"--requester=a", "--endpoint", "/s"},
      {"--endpoint", "/s", "--project", "not-an-id"},
  };
  for (const auto& options : refused) {
    SCOPED_TRACE(::testing::PrintToString(options));
    Child child(kKavoExe, bridge_args(options));
    const Finished f = child.finish();
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "kavo mcp-server: " + parse_bridge_args(options).error() + "\n");
  }
}

// A bridge whose standard input is empty sends the handshake and nothing
// else; the server reads the connection to its end.
TEST(McpBridgeExecutable, SendsTheHandshakeBytesWhole) {
  TempDir dir;
  const std::string socket = dir / "p.sock";
  struct Case {
    std::vector<std::string> options;
    std::string handshake;
  };
  const Case cases[] = {
      {{"--endpoint", socket}, "{\"project\":\"\",\"requester\":\"\"}\n"},
      {{"--endpoint", dir / "missing.sock", "--requester", "ag\"ent", "--project",
        "0123456789abcdef0123456789abcdef", "--endpoint", socket},
       "{\"project\":\"0123456789abcdef0123456789abcdef\",\"requester\":\"ag\\\"ent\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handshake);
    ScriptedServer server(socket);
    server.record();
    Child child(kKavoExe, bridge_args(c.options));
    child.close_stdin();
    const Finished f = child.finish();
    server.stop();
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(server.received(), c.handshake);
  }
}

TEST(McpBridgeExecutable, ServerClosingEndsTheBridgeWhileStdinStaysOpen) {
  TempDir dir;
  ScriptedServer server(dir / "p.sock");
  server.serve([](int fd) {
    testing::read_line(fd);
    testing::write_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"bye\"}\n");
  });
  Child child(kKavoExe, bridge_args({"--endpoint", dir / "p.sock"}));
  const Finished f = child.finish();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "{\"jsonrpc\":\"2.0\",\"method\":\"bye\"}\n");
  EXPECT_EQ(f.err, "");
}

// The server answers each request at once and keeps the connection: the
// answers reach standard output within the drain after standard input ends.
TEST(McpBridgeExecutable, StdinEndingAfterThreeRequestsStillDeliversTheAnswers) {
  TempDir dir;
  ScriptedServer server(dir / "p.sock");
  server.serve([&server](int fd) {
    server.add_received(testing::read_line(fd));
    for (;;) {
      const std::string line = testing::read_line(fd);
      if (line.empty()) return;
      server.add_received(line);
      testing::write_all(fd, "answer " + line);
    }
  });
  Child child(kKavoExe, bridge_args({"--endpoint", dir / "p.sock", "--requester", "r"}));
  const std::string requests =
      "{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"id\":3,\"method\":\"ping\"}\n";
  ASSERT_TRUE(child.write(requests));
  child.close_stdin();
  const Finished f = child.finish();
  server.stop();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out,
            "answer {\"id\":1,\"method\":\"initialize\"}\nanswer {\"id\":2,\"method\":\"tools/"
            "list\"}\nanswer {\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(server.received(), "{\"project\":\"\",\"requester\":\"r\"}\n" + requests);
}

TEST(McpBridgeExecutable, LastLinesWithoutLineFeedPassUnchanged) {
  TempDir dir;
  ScriptedServer server(dir / "p.sock");
  server.serve([&server](int fd) { server.add_received(testing::read_to_end(fd)); });
  Child child(kKavoExe, bridge_args({"--endpoint", dir / "p.sock"}));
  ASSERT_TRUE(child.write("{\"id\":1}\n{\"id\":2}"));
  child.close_stdin();
  const Finished f = child.finish();
  server.stop();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(server.received(), "{\"project\":\"\",\"requester\":\"\"}\n{\"id\":1}\n{\"id\":2}");
}

TEST(McpBridgeExecutable, ServerLinesWithoutLineFeedReachStdout) {
  TempDir dir;
  ScriptedServer server(dir / "p.sock");
  server.serve([](int fd) {
    testing::read_line(fd);
    testing::write_all(fd, "{\"id\":1}\n{\"tail\":\"é\"}");
  });
  Child child(kKavoExe, bridge_args({"--endpoint", dir / "p.sock"}));
  const Finished f = child.finish();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "{\"id\":1}\n{\"tail\":\"é\"}");
}

// Each failure: one standard-error line, status 1, and what the server got.
TEST(McpBridgeExecutable, FailuresAfterTheOptionsPrintOneLineAndExitOne) {
  TempDir dir;
  const std::string socket = dir / "p.sock";
  const std::string handshake = "{\"project\":\"\",\"requester\":\"\"}\n";
  const std::string long_path = dir / std::string(120, 'x');
  struct Case {
    std::string name;
    std::string endpoint;
    std::string stdin_bytes;
    std::string server_sends;  // after the handshake line
    std::string err;
    std::string received;
    bool close_stdin = false;
  };
  const Case cases[] = {
      {"stdin not UTF-8", socket, "{\"ok\":1}\n\xff\xfe\n", "",
       "stdin read failed: stream did not contain valid UTF-8", handshake + "{\"ok\":1}\n"},
      {"stdin cut inside a character", socket, "\xc3", "",
       "stdin read failed: stream did not contain valid UTF-8", handshake, true},
      {"server not UTF-8", socket, "", "\xc0\xaf\n",
       "loopback read failed: stream did not contain valid UTF-8", handshake},
      {"missing socket", dir / "none.sock", "", "",
       "cannot connect to endpoint " + quoted(dir / "none.sock") +
           ": No such file or directory (os error 2)",
       ""},
      {"path too long", long_path, "", "",
       "invalid endpoint " + quoted(long_path) + ": path longer than 107 bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(socket);
    server.serve([&](int fd) {
      server.add_received(testing::read_line(fd));
      testing::write_all(fd, c.server_sends);
      server.add_received(testing::read_to_end(fd));
    });
    Child child(kKavoExe, bridge_args({"--endpoint", c.endpoint}));
    child.write(c.stdin_bytes);
    // Otherwise standard input stays open: only the failure ends the bridge.
    if (c.close_stdin) child.close_stdin();
    const Finished f = child.finish();
    server.stop();
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "kavo mcp-server: " + c.err + "\n");
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(server.received(), c.received);
  }
}

TEST(McpBridgeExecutable, SocketWithoutListenerIsRefused) {
  TempDir dir;
  const std::string socket = dir / "dead.sock";
  {
    testing::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un addr = testing::unix_address(socket);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  Child child(kKavoExe, bridge_args({"--endpoint", socket}));
  const Finished f = child.finish();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "kavo mcp-server: cannot connect to endpoint " + quoted(socket) +
                       ": Connection refused (os error 111)\n");
}

// A listener whose backlog is full never takes the connection.
TEST(McpBridgeExecutable, ConnectingGivesUpAfterFiveSeconds) {
  TempDir dir;
  const std::string socket = dir / "busy.sock";
  ScriptedServer server(socket, 0);
  std::vector<testing::UniqueFd> fillers;
  const sockaddr_un addr = testing::unix_address(socket);
  for (int i = 0; i < 64; ++i) {
    testing::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
    fillers.push_back(std::move(fd));
  }
  Child child(kKavoExe, bridge_args({"--endpoint", socket}));
  const Finished f = child.finish();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err,
            "kavo mcp-server: timed out connecting to endpoint " + quoted(socket) + " after 5s\n");
}

// Another user's listener in the endpoint's place must get nothing, not
// even the handshake.
TEST(McpBridgeExecutable, RefusesAnEndpointFolderOthersCouldHaveTaken) {
  TempDir dir;
  const std::string real = dir / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), (dir / "link").c_str()), 0);
  const std::string open = dir / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0750), 0);
  struct Case {
    std::string folder;
    std::string listen_in;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "link", real, "is a symbolic link"},
      {open, open, "is open to group or others (mode 750)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedServer server(c.listen_in + "/p.sock");
    server.record();
    const std::string endpoint = c.folder + "/p.sock";
    Child child(kKavoExe, bridge_args({"--endpoint", endpoint}));
    const Finished f = child.finish();
    server.stop();
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "kavo mcp-server: refusing endpoint " + quoted(endpoint) + ": folder " +
                         quoted(c.folder) + " " + c.reason + "\n");
    EXPECT_EQ(server.accepted(), 0);
  }
}

uid_t nobody_uid() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}

TEST(McpBridgeExecutable, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempDir dir;
  const std::string theirs = dir / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ScriptedServer server(theirs + "/p.sock");
  server.record();
  ASSERT_EQ(::chown(theirs.c_str(), nobody_uid(), nobody_uid()), 0);
  Child child(kKavoExe, bridge_args({"--endpoint", theirs + "/p.sock"}));
  const Finished f = child.finish();
  server.stop();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "kavo mcp-server: refusing endpoint " + quoted(theirs + "/p.sock") +
                       ": folder " + quoted(theirs) + " belongs to uid " +
                       std::to_string(nobody_uid()) + "\n");
  EXPECT_EQ(server.accepted(), 0);
}

// The server is a child that binds as root and listens as nobody: its
// peer credentials name nobody. It reports how many bytes it was sent.
TEST(McpBridgeExecutable, RefusesAServerOfAnotherUserBeforeSendingAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop a server to nobody";
  TempDir dir;
  const std::string socket = dir / "p.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const uid_t nobody = nobody_uid();
  const sockaddr_un addr = testing::unix_address(socket);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(ready[0]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(fd, 4) != 0)
      ::_exit(3);
    char go = 'r';
    if (::write(ready[1], &go, 1) != 1) ::_exit(3);
    const int conn = ::accept(fd, nullptr, nullptr);
    long total = 0;
    char buf[256];
    for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) total += n;
    ::_exit(total == 0 ? 0 : 4);
  }
  ::close(ready[1]);
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  ::close(ready[0]);
  Child child(kKavoExe, bridge_args({"--endpoint", socket, "--requester", "a"}));
  const Finished f = child.finish();
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "kavo mcp-server: refusing endpoint " + quoted(socket) +
                       ": its server runs as uid " + std::to_string(nobody) + "\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server was sent bytes";
}

}  // namespace
}  // namespace kavo::desktop
