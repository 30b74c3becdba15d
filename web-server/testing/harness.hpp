// A real server on 127.0.0.1 port 0 over a real device store in a
// temporary folder, a pinned clock, the real limiter and event bus, and
// real terminals (no agent launches: a test that launches gives the
// server a whole backend core); and
// a raw-socket client that sends bytes whole, split or slowly and reads
// the answer until the server closes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/modules/remote.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/modules/terminals.hpp"
#include "domain/testing/fake_clock.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "web-server/server.hpp"

namespace kavo::web_server::testing {

struct RecordingLogger : SecurityLogger {
  std::mutex mutex;
  std::vector<std::string> lines;
  void log(SecurityLogEvent e) override {
    std::lock_guard lock(mutex);
    lines.push_back(e.text());
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

struct Harness {
  infrastructure::testing::TempDir dir;
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(1'700'000'000'000);
  std::shared_ptr<infrastructure::AsyncBroadcastEventBus> bus =
      std::make_shared<infrastructure::AsyncBroadcastEventBus>();
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  ServerCore core;
  std::unique_ptr<RunningServer> server;
  std::uint16_t port = 0;

  // Starts at once unless `options` asks otherwise through `start`.
  explicit Harness(bool start_now = true);
  void start(ServerOptions options = {}, ServerConfig config = {});
  std::string origin() const;
};

// Redirects standard error to a file for its lifetime.
class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  std::string text() const;

 private:
  infrastructure::testing::TempDir dir_;
  int saved_ = -1;
};

struct Answer {
  std::string bytes;
  bool closed = false;  // the server closed; false: the wait ran out
};

// Connects, sends each piece (waiting `gap` between them), and reads
// until the server closes or `wait` passes.
Answer exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                std::chrono::milliseconds gap = std::chrono::milliseconds(0),
                std::chrono::milliseconds wait = std::chrono::seconds(10));
int connect_to(std::uint16_t port);
// From another loopback address (127.0.0.2 ...), as another peer would.
int connect_from(std::uint16_t port, const char* source);
Answer read_until_closed(int fd, std::chrono::milliseconds wait);

// The status line and body of an answer.
std::string status_line(const std::string& answer);
std::string body_of(const std::string& answer);
std::string header_of(const std::string& answer, const std::string& name);

}  // namespace kavo::web_server::testing
