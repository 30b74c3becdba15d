#include "web-server/admission.hpp"

namespace kavo::web_server {

std::optional<Admission::Admitted> Admission::admit(const IpAddress& peer, Evict evict) {
  Admitted out;
  std::lock_guard lock(mutex_);
  // A peer past its own limit gives up one of its own places first, so
  // that one address never takes another's.
  if (per_peer_[peer] >= limits_.unauthenticated_per_peer) {
    auto taken = take_oldest(&peer);
    if (!taken) {
      if (per_peer_[peer] == 0) per_peer_.erase(peer);
      return std::nullopt;
    }
    out.evicted.push_back(std::move(*taken));
  }
  if (counts_.unauthenticated >= limits_.unauthenticated) {
    auto taken = take_oldest(nullptr);
    if (!taken) {
      if (per_peer_[peer] == 0) per_peer_.erase(peer);
      return std::nullopt;
    }
    out.evicted.push_back(std::move(*taken));
  }
  out.id = next_id_++;
  entries_.emplace(out.id, Entry{peer, Pool::Unauthenticated, false, false, std::move(evict), {}});
  ++per_peer_[peer];
  ++counts_.unauthenticated;
  return out;
}

std::optional<Admission::Evict> Admission::take_oldest(const IpAddress* peer) {
  auto taken = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (e.pool != Pool::Unauthenticated || e.busy || (peer != nullptr && e.peer != *peer)) continue;
    if (e.partial) {
      taken = it;
      break;
    }
    if (taken == entries_.end()) taken = it;
  }
  if (taken == entries_.end()) return std::nullopt;
  Evict evict = std::move(taken->second.evict);
  leave_pool(taken->second);
  entries_.erase(taken);
  return evict;
}

void Admission::leave_pool(Entry& e) {
  switch (e.pool) {
    case Pool::Unauthenticated:
      --counts_.unauthenticated;
      if (auto it = per_peer_.find(e.peer); it != per_peer_.end() && --it->second == 0)
        per_peer_.erase(it);
      break;
    case Pool::Paired: --counts_.paired; break;
    case Pool::WebSocket:
      --counts_.websockets;
      if (auto it = per_device_.find(*e.device); it != per_device_.end() && --it->second == 0)
        per_device_.erase(it);
      break;
  }
}

void Admission::heard_part(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.partial = true;
}

bool Admission::busy(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.busy = true;
  return true;
}

bool Admission::to_paired(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  if (it->second.pool == Pool::Paired) return true;
  if (counts_.paired >= limits_.paired) return false;
  leave_pool(it->second);
  it->second.pool = Pool::Paired;
  ++counts_.paired;
  return true;
}

std::optional<Admission::Refusal> Admission::to_websocket(std::uint64_t id,
                                                          domain::DeviceId device) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return Refusal::Full;
  const auto held = per_device_.find(device);
  if (held != per_device_.end() && held->second >= limits_.websockets_per_device)
    return Refusal::DeviceFull;
  if (counts_.websockets >= limits_.websockets) return Refusal::Full;
  leave_pool(it->second);
  it->second.pool = Pool::WebSocket;
  it->second.device = device;
  ++per_device_[device];
  ++counts_.websockets;
  return std::nullopt;
}

void Admission::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  leave_pool(it->second);
  entries_.erase(it);
}

AdmissionCounts Admission::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::size_t Admission::total() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kavo::web_server
