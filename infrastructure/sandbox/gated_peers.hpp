// Which agent each connection the socket gate made belongs to. The gate
// connects the agent's socket itself, so at the far end the kernel names
// Kavo as the peer; the server asks here instead, by the agent's socket
// at the far end of the connection it accepted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kavo::infrastructure {

// Kept at most, the oldest going first: a record lives from the gate's
// connect to the server's accept.
inline constexpr std::size_t kGatedKept = 4096;

// Before the gate connects `socket` for the agent whose first process is
// `agent` (started at `started`, as /proc tells it): the record's token,
// for forgetting it if the connect fails (0: a record stood already).
std::uint64_t remember_gated(std::uint64_t gate, ino_t socket, pid_t agent, std::uint64_t started);
// Only the record the token names: a later connect of the same socket
// may have made another.
void forget_gated(ino_t socket, std::uint64_t token);
// The gate's agent is gone: its connections waiting to be accepted are
// refused.
void forget_gate(std::uint64_t gate);

// For a connection whose peer is Kavo itself, taken once: none when the
// gate did not make it; else the agent's live first process, or an empty
// process when the connection is to be refused (its agent gone, or its
// far end not to be told).
struct GatedOwner {
  std::optional<pid_t> process;
};
std::optional<GatedOwner> take_gated_owner(int accepted);

}  // namespace kavo::infrastructure
