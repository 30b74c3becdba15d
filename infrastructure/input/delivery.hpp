// Delegation delivery: who types a turn's text into an agent's terminal.
// With a client front attached to the terminal the front does (the
// delegation is handed back and published as DelegationReady); with a
// bound terminal handle the backend does, from a delivery thread: the text
// in chunks of at most 512 bytes cut at character boundaries, 8 ms apart,
// then after the submit delay the submit sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/forward.hpp"
#include "infrastructure/input/workers.hpp"

namespace kavo::infrastructure {

inline constexpr std::size_t kDeliveryChunkBytes = 512;
inline constexpr std::chrono::milliseconds kDeliveryChunkPause{8};
inline constexpr std::uint32_t kDefaultSubmitDelayMs = 350;

struct DeferredDelegation {
  std::string text;
  std::optional<std::string> submit_sequence;
  std::optional<std::uint32_t> submit_delay_ms;
  domain::TicketId ticket;

  friend bool operator==(const DeferredDelegation&, const DeferredDelegation&) = default;
};

// The agents' terminal handles, shared by the inbox and the headless sink.
struct TerminalHandles {
  std::mutex mutex;
  std::unordered_map<domain::RuntimeAgentKey, domain::SessionId> map;
};

// The agent's bound terminal while its program runs. A terminal whose
// program has ended (or that the port no longer knows) is unbound, unless
// a newer one was bound meanwhile. The port is asked outside the lock.
std::optional<domain::SessionId> live_handle(TerminalHandles& handles, domain::PtyPort& port,
                                             const domain::RuntimeAgentKey& key);

// The agents whose terminal a client front shows.
struct FrontAttachedSet {
  std::mutex mutex;
  std::unordered_set<domain::RuntimeAgentKey> set;
};

// Takes a delegation over (none) or hands it back.
using HeadlessSink = std::function<std::optional<DeferredDelegation>(const domain::RuntimeAgentKey&,
                                                                     DeferredDelegation)>;

// Deliveries run on `workers`.
HeadlessSink make_headless_sink(std::shared_ptr<domain::PtyPort> port,
                                std::shared_ptr<TerminalHandles> handles,
                                std::shared_ptr<FrontAttachedSet> front_attached,
                                std::shared_ptr<Workers> workers);

// "<default>", "<empty>", or the sequence with control characters escaped
// (\n, \r, \xNN).
std::string describe_submit_sequence(const std::optional<std::string>& sequence);

// "Some(350)" or "None".
std::string describe_delay(const std::optional<std::uint32_t>& delay_ms);

// The pieces the text is written in: at most 512 bytes, never a character
// split (an empty text is one empty piece).
std::vector<std::string_view> delivery_chunks(std::string_view text);

}  // namespace kavo::infrastructure
