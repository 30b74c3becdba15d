// The modes of the executable, through the executable itself.
#include "desktop/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/single_instance.hpp"
#include "desktop/testing/served.hpp"
#include "domain/ports/conversation_log.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "web-server/config.hpp"

extern char** environ;

namespace kavo::desktop {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs kavo without a display (or with the one `env` sets), its standard
// output discarded.
Outcome run_kavo(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(KAVO_EXE);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Outcome out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (spawned != 0) return out;
  int status = 0;
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Modes, TheFirstArgumentPicksTheMode) {
  const std::string no_display =
      "kavo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
      "Start the window under a virtual X server with `xvfb-run -a kavo`, or run the remote-access "
      "server with `kavo --serve`.\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases{
      {{}, 1, no_display},
      {{"--automation"}, 1, no_display},
      {{"Mcp-server"}, 1, no_display},
      {{"mcp-serve"}, 1, no_display},
      {{"./mcp-server"}, 1, no_display},
      {{"--serve-x"}, 1, no_display},
      {{"x", "mcp-server"}, 1, no_display},
      {{"--SERVE"}, 1, no_display},
      // What follows --serve is the server's own.
      {{"--serve", "--bogus"}, 2, "kavo --serve: unknown --serve argument: --bogus\n"},
      {{"--serve", "-h"}, 2, "kavo --serve: " + std::string(web_server::kUsage) + "\n"},
  };
  for (const Case& c : cases) {
    const Outcome out = run_kavo(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(out.exit_code, c.exit_code) << shown;
    EXPECT_EQ(out.err, c.err) << shown;
  }
  for (const char* help : {"--help", "-h"}) {
    const Outcome out = run_kavo({help});
    EXPECT_EQ(out.exit_code, 0) << help;
    EXPECT_EQ(out.err, "") << help;
    FILE* p = ::popen((std::string(KAVO_EXE) + " " + help).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string usage;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) usage.append(buf, n);
    ::pclose(p);
    EXPECT_TRUE(usage.starts_with("usage: kavo [--automation]\n")) << usage;
    EXPECT_NE(usage.find("kavo mcp-server --endpoint"), std::string::npos) << usage;
  }
  // The bridge mode is the bridge's: it speaks for itself on standard error.
  const Outcome bridge = run_kavo({"mcp-server"});
  EXPECT_NE(bridge.exit_code, 0);
  EXPECT_TRUE(bridge.err.starts_with("kavo mcp-server: ")) << bridge.err;
}

// `kavo --serve` started from `argv`, with the loopback port its first
// lines name.
struct Served : testing::ServeProcess {
  std::string port;
};

Served serve_on_loopback(std::vector<std::string> argv) {
  Served served{testing::start_serve(std::move(argv)), {}};
  served.port = testing::line_value(served.err, "Kavo server listening on 127.0.0.1:");
  return served;
}

// `kavo --serve` on port 0: the start-up lines in order, then it serves;
// a second server on the same port fails to bind and builds no core.
TEST(Modes, ServeBindsPrintsAndServes) {
  infrastructure::testing::TempDir dir;
  infrastructure::testing::spit(dir / "web/index.html", "<p>served</p>");
  const Served served =
      serve_on_loopback({KAVO_EXE, "--serve", "--listen", "127.0.0.1:0", "--web-root", dir / "web",
                         "--app-data-dir", dir / "data", "--new-code"});
  ASSERT_NE(served.pid, -1);
  ASSERT_FALSE(served.port.empty()) << served.err;
  const pid_t pid = served.pid;
  const std::string& err = served.err;
  const std::string& port = served.port;
  EXPECT_TRUE(err.starts_with("Kavo pairing code: ")) << err;
  EXPECT_NE(err.find("\nKavo pairing code expires at: "), std::string::npos) << err;
  EXPECT_NE(err.find("\nkavo --serve: app data dir = " + dir / "data" +
                     "\nKavo server listening on 127.0.0.1:"),
            std::string::npos)
      << err;
  const Outcome second = run_kavo({"--serve", "--listen", "127.0.0.1:" + port, "--web-root", dir / "web",
                                   "--app-data-dir", dir / "other"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.err.starts_with("kavo --serve: failed to bind 127.0.0.1:" + port + ": "))
      << second.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "other"));
  // It holds its data folder as a window does.
  auto window = claim_data_folder(dir / "data");
  ASSERT_FALSE(window);
  EXPECT_NE(window.error().find("another Kavo (pid " + std::to_string(pid) + ")"), std::string::npos)
      << window.error();
  // A plain GET through a raw socket.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::write(sock, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  std::string answer;
  char buf[1024];
  for (ssize_t n; (n = ::read(sock, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(sock);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n<p>served</p>")) << answer;
  ::kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(served.err_fd);
}

// One HTTP exchange on loopback `port`; with `answer` false the request is
// sent and the socket left open (returned) without waiting for the answer.
int send_http(const std::string& port, const std::string& bytes, std::string* answer) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::write(sock, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(sock);
    return -1;
  }
  if (answer == nullptr) return sock;
  char buf[4096];
  for (ssize_t n; (n = ::read(sock, buf, sizeof buf)) > 0;)
    answer->append(buf, static_cast<std::size_t>(n));
  ::close(sock);
  return 0;
}

std::string post(const std::string& port, const std::string& path, const std::string& cookie,
                 const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
         "\r\nOrigin: http://127.0.0.1:" + port + "\r\nConnection: close\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Whether `pid` is gone or a zombie, waited for a few seconds at most.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::string stat;
    if (::kill(pid, 0) != 0) return true;
    if (std::filesystem::exists("/proc/" + std::to_string(pid) + "/stat"))
      stat = infrastructure::testing::slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// `kavo --serve` ended while a detection's program runs: the program ends
// with it rather than running on under init.
TEST(Modes, ADetectionEndsWithTheServer) {
  infrastructure::testing::TempDir dir;
  infrastructure::testing::spit(dir / "web/index.html", "<p>served</p>");
  const std::string pid_file = dir / "claude.pid";
  infrastructure::testing::spit(dir / "bin/claude", "#!/bin/sh\necho $$ > " + pid_file +
                                                        ".tmp\nmv " + pid_file + ".tmp " +
                                                        pid_file + "\nexec sleep 60\n");
  ::chmod((dir / "bin/claude").c_str(), 0755);
  const char* path = std::getenv("PATH");
  const std::string search = (dir / "bin") + ":" + (path ? path : "/usr/bin:/bin");
  const Served served = serve_on_loopback({"/usr/bin/env", "PATH=" + search, KAVO_EXE, "--serve",
                                           "--listen", "127.0.0.1:0", "--web-root", dir / "web",
                                           "--app-data-dir", dir / "data", "--new-code"});
  ASSERT_NE(served.pid, -1);
  ASSERT_FALSE(served.port.empty()) << served.err;
  const pid_t pid = served.pid;
  const std::string& err = served.err;
  const std::string& port = served.port;
  const std::string code_line = "Kavo pairing code: ";
  const auto code_at = err.find(code_line) + code_line.size();
  const std::string code = err.substr(code_at, err.find('\n', code_at) - code_at);

  std::string paired;
  ASSERT_EQ(send_http(port, post(port, "/api/pair", "", R"({"code":")" + code + R"(","name":"t"})"),
                      &paired),
            0);
  const auto set = paired.find("kavo_session=");
  ASSERT_NE(set, std::string::npos) << paired;
  const std::string cookie = paired.substr(set, paired.find(';', set) - set);
  std::string references;
  ASSERT_EQ(
      send_http(port, post(port, "/api/invoke", cookie, R"({"command":"reference_profiles"})"),
                &references),
      0);
  const std::string profiles = references.substr(references.find("\r\n\r\n") + 4);
  ASSERT_TRUE(profiles.starts_with("[")) << references;
  const int detecting = send_http(
      port,
      post(port, "/api/invoke", cookie,
           R"({"command":"detect_profiles","args":{"request":{"candidates":)" + profiles + "}}}"),
      nullptr);
  ASSERT_GE(detecting, 0);
  std::string program;
  for (int i = 0; i < 3000 && program.empty(); ++i) {
    if (std::filesystem::exists(pid_file)) program = infrastructure::testing::slurp(pid_file);
    if (program.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ::close(detecting);
  close(served.err_fd);
  ASSERT_FALSE(program.empty()) << "no detection ran";
  EXPECT_TRUE(ends(std::stoi(program)));
}

// Two processes on one data folder would run its projects' MCP servers and
// watchers twice: the server is refused before it builds anything.
TEST(Modes, ServeIsRefusedOnADataFolderAKavoHolds) {
  infrastructure::testing::TempDir dir;
  infrastructure::testing::spit(dir / "web/index.html", "<p>served</p>");
  const std::string data = dir / "data";
  auto running = claim_data_folder(data);
  ASSERT_TRUE(running) << running.error();
  const Outcome out = run_kavo({"--serve", "--listen", "127.0.0.1:0", "--web-root", dir / "web",
                               "--app-data-dir", data});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, "kavo --serve: another Kavo (pid " + std::to_string(::getpid()) +
                         ") is running on the data folder " + data +
                         "; serve from its window (Settings, Déploiement, Démarrer), or close it "
                         "first\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(data)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"kavo.pid"}) << "nothing was built";
}

TEST(Modes, ASecondKavoOnTheSameDataFolderIsRefusedBeforeAnyWindow) {
  infrastructure::testing::TempDir home;
  const std::string data = home / "app.kavo.ide";
  auto running = claim_data_folder(data);
  ASSERT_TRUE(running) << running.error();
  // The display is never opened: the refusal comes first.
  const Outcome out = run_kavo({}, {"DISPLAY=:kavo-test-none", "XDG_DATA_HOME=" + home.path()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err.substr(0, out.err.find('\n')),
            "kavo: another Kavo (pid " + std::to_string(::getpid()) +
                ") is running on the data folder " + data + "; use its window, or close it first")
      << out.err;
  const std::string log = infrastructure::testing::slurp(data + "/logs/kavo.log");
  EXPECT_NE(log.find("[startup] refused: kavo: another Kavo (pid "), std::string::npos) << log;
}

}  // namespace
}  // namespace kavo::desktop
