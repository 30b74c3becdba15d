#include "web-server/state.hpp"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <limits>
#include <set>
#include <system_error>

#include "application/device.hpp"
#include "application/health.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/core/modules/terminals.hpp"
#include "backend/core/modules/work_state.hpp"
#include "base/invariant.hpp"
#include "domain/ports/device_session_store.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "web-server/session.hpp"

namespace kavo::web_server {

namespace {

// 21 bytes, so that a code's hash is never a token's.
constexpr std::string_view kCodeHashTag = "kavo-pairing-code-v1:";
static_assert(kCodeHashTag.size() == 21);
constexpr std::int64_t kCodeLifetimeMs = 600'000;

std::int64_t system_now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms > 0 ? ms : 0;
}

}  // namespace

ServerCore ServerCore::from(std::shared_ptr<backend::core::BackendCore> core) {
  const auto of_core = [&core]<class T>(const std::shared_ptr<T>& member) {
    return std::shared_ptr<T>(core, member.get());
  };
  ServerCore c;
  c.ports = of_core(core->ports);
  c.remote = of_core(core->remote);
  c.terminals = of_core(core->terminals);
  c.health = of_core(core->work_state->health);
  c.backend = std::move(core);
  return c;
}

std::unique_ptr<infrastructure::RawEventReceiver> ServerCore::raw_receiver() const {
  if (ports == nullptr) return nullptr;
  return backend::core::raw_receiver(*ports);
}

std::array<std::uint8_t, 32> pairing_code_hash(std::string_view typed) {
  const std::string normal = application::normalize_pairing_code(typed);
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, kCodeHashTag.data(), kCodeHashTag.size()) == 1 &&
                  EVP_DigestUpdate(ctx, normal.data(), normal.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  KAVO_INVARIANT(ok && len == 32, "SHA-256 is available");
  return out;
}

ActiveConnectionRegistry::Registration ActiveConnectionRegistry::register_(
    domain::DeviceId device, std::function<void()> close) {
  const std::uint64_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  by_device_[device].emplace_back(id, std::move(close));
  return Registration{device, id};
}

void ActiveConnectionRegistry::unregister(domain::DeviceId device, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = by_device_.find(device);
  if (it == by_device_.end()) return;
  std::erase_if(it->second, [&](const auto& h) { return h.first == id; });
  if (it->second.empty()) by_device_.erase(it);
}

void ActiveConnectionRegistry::close_device(domain::DeviceId device) {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> handles;
  {
    std::lock_guard lock(mutex_);
    auto it = by_device_.find(device);
    if (it == by_device_.end()) return;
    handles = std::move(it->second);
    by_device_.erase(it);
  }
  for (auto& h : handles) h.second();
}

void ActiveConnectionRegistry::close_all() {
  std::map<domain::DeviceId, std::vector<std::pair<std::uint64_t, std::function<void()>>>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(by_device_);
  }
  for (auto& [device, handles] : all)
    for (auto& h : handles) h.second();
}

std::vector<domain::DeviceId> ActiveConnectionRegistry::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<domain::DeviceId> out;
  for (const auto& [device, handles] : by_device_) out.push_back(device);
  return out;
}

ServerState::ServerState(ServerConfig config, ServerCore core,
                         std::shared_ptr<SecurityLogger> logger)
    : config_(std::move(config)),
      core_(std::move(core)),
      logger_(std::move(logger)),
      pumps_(core_.ports != nullptr ? core_.ports->pty : nullptr,
             backend::stream::OutputPumps<domain::ByteChunk>::Feed::Unpaced) {}

bool ServerState::start_background(std::function<void()> task) {
  std::lock_guard lock(background_mutex_);
  if (background_stopped_) return false;
  try {
    background_.emplace_back(std::move(task));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ServerState::stop_threads() {
  pumps_.stop();
  writers_.stop();
  std::vector<std::thread> background;
  {
    std::lock_guard lock(background_mutex_);
    background_stopped_ = true;
    background.swap(background_);
  }
  for (auto& t : background) t.join();
}

PairingCode ServerState::generate_pairing_code() {
  std::uint8_t bytes[4];
  KAVO_INVARIANT(RAND_bytes(bytes, 4) == 1, "OS CSPRNG must be available for pairing codes");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code;
  for (std::uint8_t b : bytes) {
    code += kHex[b >> 4];
    code += kHex[b & 0xF];
  }
  const std::int64_t now = system_now_ms();
  const std::int64_t expiry = now > std::numeric_limits<std::int64_t>::max() - kCodeLifetimeMs
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : now + kCodeLifetimeMs;
  {
    std::lock_guard lock(code_mutex_);
    code_ = CodeState{pairing_code_hash(code), expiry, false};
  }
  return PairingCode{code, static_cast<std::uint64_t>(expiry), 600};
}

bool ServerState::consume_pairing_code(std::string_view typed) {
  const std::int64_t now = system_now_ms();
  const auto h = pairing_code_hash(typed);
  std::lock_guard lock(code_mutex_);
  if (!code_) return false;
  const bool same = CRYPTO_memcmp(h.data(), code_->hash.data(), h.size()) == 0;
  if (code_->consumed || code_->expires_at_ms < now || !same) return false;
  code_->consumed = true;
  return true;
}

std::optional<domain::PairedDevice> ServerState::authenticate_session(std::string_view token) {
  auto bytes = decode_session_token(token);
  if (!bytes) return std::nullopt;
  auto found = core_.ports->device_session_store->authenticate_token(*bytes);
  if (!found) return std::nullopt;
  if (*found) remember_session(token);
  return *found;
}

namespace {

// Many devices' worth; past it the set starts again.
constexpr std::size_t kKnownSessions = 4096;

std::optional<std::string> token_hash(std::string_view token) {
  auto bytes = decode_session_token(token);
  if (!bytes) return std::nullopt;
  return domain::SessionTokenHash::from_token_bytes(*bytes).text();
}

}  // namespace

void ServerState::remember_session(std::string_view token) {
  auto hash = token_hash(token);
  if (!hash) return;
  std::lock_guard lock(known_mutex_);
  if (known_sessions_.size() >= kKnownSessions) known_sessions_.clear();
  known_sessions_.insert(std::move(*hash));
}

bool ServerState::knows_session(std::string_view token) const {
  auto hash = token_hash(token);
  if (!hash) return false;
  std::lock_guard lock(known_mutex_);
  return known_sessions_.contains(*hash);
}

void ServerState::forget_sessions() {
  std::lock_guard lock(known_mutex_);
  known_sessions_.clear();
}

void ServerState::touch_session(domain::DeviceId device) {
  (void)core_.remote->touch_device->execute(device);
}

bool ServerState::revoke_session(std::string_view token) {
  auto device = authenticate_session(token);
  if (!device) return false;
  return core_.remote->revoke_device->execute(device->device_id).has_value();
}

bool ServerState::secure_cookie() const {
  return config_.allow_remote ||
         (config_.public_origin && config_.public_origin->starts_with("https://"));
}

void ServerState::close_unstored_devices() {
  auto stored = core_.ports->device_session_store->load_devices();
  if (!stored) return;
  std::set<domain::DeviceId> held;
  for (const auto& d : *stored) held.insert(d.device_id);
  for (const auto& device : connections_->devices())
    if (!held.contains(device)) connections_->close_device(device);
}

}  // namespace kavo::web_server
