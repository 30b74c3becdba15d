#include "infrastructure/sandbox/gated_peers.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "infrastructure/agent_processes.hpp"
#include "infrastructure/sandbox/unix_diag.hpp"

namespace kavo::infrastructure {
namespace {

struct Entry {
  std::uint64_t gate;
  GatedCaller caller;
};

struct Book {
  std::mutex mutex;
  std::unordered_map<ino_t, Entry> entries;
  std::unordered_map<std::uint64_t, std::deque<ino_t>> order;
};

Book& book() {
  static Book* const instance = new Book;
  return *instance;
}

bool runs(pid_t pid, std::uint64_t started) {
  return pid > 0 && process_start_time(pid) == started;
}

}  // namespace

void remember_gated(std::uint64_t gate, ino_t socket, GatedCaller caller) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  b.entries.insert_or_assign(socket, Entry{gate, caller});
  std::deque<ino_t>& order = b.order[gate];
  order.push_back(socket);
  while (order.size() > kGatedKept) {
    const auto old = b.entries.find(order.front());
    if (old != b.entries.end() && old->second.gate == gate) b.entries.erase(old);
    order.pop_front();
  }
}

void forget_gated(ino_t socket) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  b.entries.erase(socket);
}

void forget_gate(std::uint64_t gate) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  const auto order = b.order.find(gate);
  if (order == b.order.end()) return;
  for (const ino_t socket : order->second) {
    const auto entry = b.entries.find(socket);
    if (entry != b.entries.end() && entry->second.gate == gate) b.entries.erase(entry);
  }
  b.order.erase(order);
}

std::optional<GatedOwner> gated_owner(int accepted) {
  const auto peer = unix_peer_of(accepted);
  if (!peer) return std::nullopt;
  GatedCaller caller;
  {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    const auto entry = b.entries.find(*peer);
    if (entry == b.entries.end()) return std::nullopt;
    caller = entry->second.caller;
  }
  // A number that names another process now names nobody of the agent's.
  if (runs(caller.agent, caller.agent_started)) return GatedOwner{caller.agent};
  if (runs(caller.caller, caller.caller_started)) return GatedOwner{caller.caller};
  return GatedOwner{};
}

}  // namespace kavo::infrastructure
