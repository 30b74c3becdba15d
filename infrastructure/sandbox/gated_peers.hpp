// Which agent each connection the socket gate made belongs to. The gate
// connects the agent's socket itself, so at the far end the kernel names
// Kavo as the peer; the server asks here instead, by the agent's socket
// at the far end of the connection it accepted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace kavo::infrastructure {

struct GatedCaller {
  // The agent's first process, and the process that called connect.
  pid_t agent = 0;
  std::uint64_t agent_started = 0;
  pid_t caller = 0;
  std::uint64_t caller_started = 0;
};

// Kept per gate, at most this many at a time: the oldest go first.
inline constexpr std::size_t kGatedKept = 1024;

void remember_gated(std::uint64_t gate, ino_t socket, GatedCaller caller);
void forget_gated(ino_t socket);
void forget_gate(std::uint64_t gate);

// For a connection whose peer is Kavo itself: whether the gate made it,
// and for which live process (the agent's first, else the caller); an
// empty process when neither runs any longer. None for a connection the
// gate did not make.
struct GatedOwner {
  std::optional<pid_t> process;
};
std::optional<GatedOwner> gated_owner(int accepted);

}  // namespace kavo::infrastructure
