// The shared record of one running remote-access server: its
// configuration (listening on the bound address), what it uses of the
// backend core, the security log, the one pairing code, and the registry
// of live connections by device. Every operation here blocks (the device
// store is a file): callers run them on the server's worker pool.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/stream/output_bridge.hpp"
#include "backend/stream/output_pumps.hpp"
#include "backend/stream/session_writers.hpp"
#include "domain/device.hpp"
#include "web-server/config.hpp"
#include "web-server/security_log.hpp"

namespace kavo::application {
class HealthUseCase;
}  // namespace kavo::application
namespace kavo::infrastructure {
class RawEventReceiver;
}
namespace kavo::backend::core {
class BackendCore;
struct RemoteModule;
struct SharedPorts;
struct TerminalsModule;
}  // namespace kavo::backend::core

namespace kavo::web_server {

// What the server uses of the backend core: the core's own modules, not
// copies of their members. Taken from a core, each pointer shares the
// core's ownership, so the core outlives whatever the server still holds.
struct ServerCore {
  // The device store, the terminals' pty and registry, the event bus.
  std::shared_ptr<const backend::core::SharedPorts> ports;
  // The paired devices and the pairing limiter.
  std::shared_ptr<const backend::core::RemoteModule> remote;
  // The WebSocket's terminals: the use cases the window's cells use.
  std::shared_ptr<const backend::core::TerminalsModule> terminals;
  std::shared_ptr<application::HealthUseCase> health;
  // The remote commands' core; none for a server of devices alone, which
  // answers the health probe only.
  std::shared_ptr<backend::core::BackendCore> backend;

  // A receiver of the ports' event bus, seeing what is published after
  // this call; none without ports.
  std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver() const;

  static ServerCore from(std::shared_ptr<backend::core::BackendCore> core);
};

struct PairingCode {
  std::string code;  // 8 upper-case hexadecimal digits
  std::uint64_t expires_at_ms = 0;
  std::int64_t ttl_seconds = 600;
};

// Open connections by device, closed when the device is revoked.
class ActiveConnectionRegistry {
 public:
  struct Registration {
    domain::DeviceId device;
    std::uint64_t id = 0;
  };
  // `close` is called at most once, outside the registry's lock.
  Registration register_(domain::DeviceId device, std::function<void()> close);
  void unregister(domain::DeviceId device, std::uint64_t id);
  void close_device(domain::DeviceId device);
  void close_all();
  std::vector<domain::DeviceId> devices() const;

 private:
  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::map<domain::DeviceId, std::vector<std::pair<std::uint64_t, std::function<void()>>>> by_device_;
};

class ServerState {
 public:
  ServerState(ServerConfig config, ServerCore core,
              std::shared_ptr<SecurityLogger> logger = std::make_shared<StderrSecurityLogger>());

  const ServerConfig& config() const { return config_; }
  const ServerCore& core() const { return core_; }
  ActiveConnectionRegistry& connections() { return *connections_; }
  void log_security(SecurityLogEvent event) { logger_->log(std::move(event)); }

  // Replaces the current code; the code itself is kept nowhere.
  PairingCode generate_pairing_code();
  bool consume_pairing_code(std::string_view typed);
  // Held from the limiter's check to the failure's count, so that parallel
  // guesses cannot all pass the check before any failure counts.
  std::mutex& pair_attempt_mutex() { return pair_attempt_mutex_; }

  std::optional<domain::PairedDevice> authenticate_session(std::string_view token);
  void touch_session(domain::DeviceId device);
  bool revoke_session(std::string_view token);

  // The sessions recently seen valid, by their tokens' hashes: enough to
  // count a request among the paired ones before the router checks its
  // session for real. Forgotten whole on any revocation.
  void remember_session(std::string_view token);
  bool knows_session(std::string_view token) const;
  void forget_sessions();

  // The session cookie carries Secure.
  bool secure_cookie() const;

  // Closes the registered connections of devices no longer stored (after
  // the observer missed events).
  void close_unstored_devices();

  // Terminal output of the WebSocket clients: one sink per terminal, fed
  // by the server's own pumps; terminal input through one writer per
  // terminal.
  using TerminalBridge = backend::stream::OutputBridge<domain::SessionId, domain::ByteChunk>;
  const std::shared_ptr<TerminalBridge>& terminal_output() const { return terminal_output_; }
  backend::stream::OutputPumps<domain::ByteChunk>& pumps() { return pumps_; }
  backend::stream::SessionWriters& writers() { return writers_; }
  // The threads a launch leaves running (log rotations), joined by `stop_threads`.
  bool start_background(std::function<void()> task);
  // Joins the pumps, the writers and the background tasks; after the
  // connections have ended. A write blocked on a child that reads nothing
  // holds this until the terminal reads or is closed.
  void stop_threads();

 private:
  struct CodeState {
    std::array<std::uint8_t, 32> hash{};
    std::int64_t expires_at_ms = 0;
    bool consumed = false;
  };

  ServerConfig config_;
  ServerCore core_;
  std::shared_ptr<SecurityLogger> logger_;
  std::shared_ptr<ActiveConnectionRegistry> connections_ = std::make_shared<ActiveConnectionRegistry>();
  std::mutex code_mutex_;
  std::optional<CodeState> code_;
  std::mutex pair_attempt_mutex_;
  mutable std::mutex known_mutex_;
  std::set<std::string> known_sessions_;
  std::shared_ptr<TerminalBridge> terminal_output_ = std::make_shared<TerminalBridge>();
  backend::stream::OutputPumps<domain::ByteChunk> pumps_;
  backend::stream::SessionWriters writers_;
  std::mutex background_mutex_;
  bool background_stopped_ = false;
  std::vector<std::thread> background_;
};

// SHA-256 over a fixed tag and the normalised code.
std::array<std::uint8_t, 32> pairing_code_hash(std::string_view typed);

}  // namespace kavo::web_server
