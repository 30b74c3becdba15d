#include "web-server/testing/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "application/health.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/modules/terminals.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/store/device_session.hpp"

namespace kavo::web_server::testing {

Harness::Harness(bool start_now) {
  // The ports a server of devices alone uses; the modules are the core's,
  // built over them.
  auto ports = std::make_shared<backend::core::SharedPorts>();
  ports->clock = clock;
  ports->ids = std::make_shared<infrastructure::UuidGenerator>();
  ports->event_bus = bus;
  ports->device_session_store =
      std::make_shared<infrastructure::store::device_session::FsDeviceSessionStore>(dir.path());
  ports->pty = infrastructure::PtyAdapter::create();
  ports->terminal_sessions = std::make_shared<application::TerminalSessions>();
  core.ports = ports;
  core.remote = std::make_shared<backend::core::RemoteModule>(*ports);
  core.terminals = std::make_shared<backend::core::TerminalsModule>(*ports);
  core.health = std::make_shared<application::HealthUseCase>(
      application::HealthUseCasePorts{ports->clock, ports->ids, ports->event_bus});
  if (start_now) start();
}

void Harness::start(ServerOptions options, ServerConfig config) {
  config.listen = *SocketAddress::parse("127.0.0.1:0");
  config.app_data_dir = dir.path();
  config.web_root = dir / "web";
  infrastructure::testing::spit(dir / "web/index.html", "<!doctype html><p>kavo</p>");
  infrastructure::testing::spit(dir / "web/assets/app.js", "console.log(1)");
  infrastructure::testing::spit(dir / ".env", "SECRET=1");
  options.security_logger = log;
  auto started = RunningServer::start(config, [this] { return core; }, options);
  if (!started) throw std::runtime_error(started.error());
  server = std::move(*started);
  port = server->state()->config().listen.port;
}

std::string Harness::origin() const { return "http://127.0.0.1:" + std::to_string(port); }

CaptureStderr::CaptureStderr() {
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  const int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

CaptureStderr::~CaptureStderr() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string CaptureStderr::text() const {
  std::fflush(stderr);
  return infrastructure::testing::slurp(dir_ / "stderr");
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_from(std::uint16_t port, const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Answer read_until_closed(int fd, std::chrono::milliseconds wait) {
  Answer out;
  const auto until = std::chrono::steady_clock::now() + wait;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

Answer exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                std::chrono::milliseconds gap, std::chrono::milliseconds wait) {
  const int fd = connect_to(port);
  if (fd < 0) return Answer{"", true};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
    std::size_t done = 0;
    while (done < pieces[i].size()) {
      const ssize_t n = ::send(fd, pieces[i].data() + done, pieces[i].size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  Answer a = read_until_closed(fd, wait);
  ::close(fd);
  return a;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string header_of(const std::string& answer, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const auto at = answer.find(key);
  if (at == std::string::npos || at > answer.find("\r\n\r\n")) return "<none>";
  const auto start = at + key.size();
  return answer.substr(start, answer.find("\r\n", start) - start);
}

}  // namespace kavo::web_server::testing
