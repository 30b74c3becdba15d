#include "infrastructure/sandbox/gated_peers.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "infrastructure/agent_processes.hpp"
#include "infrastructure/sandbox/unix_diag.hpp"

namespace kavo::infrastructure {
namespace {

struct Entry {
  std::uint64_t gate;
  std::uint64_t token;
  // 0 once the agent is gone.
  pid_t agent;
  std::uint64_t started;
};

struct Book {
  std::mutex mutex;
  std::uint64_t next_token = 1;
  std::unordered_map<ino_t, Entry> entries;
  // Oldest first, with the token each was recorded under.
  std::deque<std::pair<ino_t, std::uint64_t>> order;
};

Book& book() {
  static Book* const instance = new Book;
  return *instance;
}

}  // namespace

std::uint64_t remember_gated(std::uint64_t gate, ino_t socket, pid_t agent,
                             std::uint64_t started) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  // A socket connects once: a second connect of it fails, and must not
  // take the record of the first.
  if (b.entries.contains(socket)) return 0;
  const std::uint64_t token = b.next_token++;
  b.entries.emplace(socket, Entry{gate, token, agent, started});
  b.order.emplace_back(socket, token);
  while (b.order.size() > kGatedKept) {
    const auto [old, old_token] = b.order.front();
    b.order.pop_front();
    const auto entry = b.entries.find(old);
    if (entry != b.entries.end() && entry->second.token == old_token) b.entries.erase(entry);
  }
  return token;
}

void forget_gated(ino_t socket, std::uint64_t token) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  const auto entry = b.entries.find(socket);
  if (entry != b.entries.end() && entry->second.token == token) b.entries.erase(entry);
}

void forget_gate(std::uint64_t gate) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  for (auto& [socket, entry] : b.entries)
    if (entry.gate == gate) entry.agent = 0;
}

std::optional<GatedOwner> take_gated_owner(int accepted) {
  const auto peer = unix_peer_of(accepted);
  // Whether the gate made it cannot be told: not served as anyone.
  if (!peer) return GatedOwner{};
  Entry entry{};
  {
    Book& b = book();
    std::lock_guard lock(b.mutex);
    const auto found = b.entries.find(*peer);
    if (found == b.entries.end()) return std::nullopt;
    entry = found->second;
    b.entries.erase(found);
  }
  // A number that names another process now names nobody of the agent's.
  if (entry.agent > 0 && process_start_time(entry.agent) == entry.started)
    return GatedOwner{entry.agent};
  return GatedOwner{};
}

}  // namespace kavo::infrastructure
