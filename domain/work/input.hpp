// An agent's input side: whether it is busy with a turn (sent to clients,
// never read back), and who produced an input (carried by logged turns).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct AgentIdle {
  friend bool operator==(const AgentIdle&, const AgentIdle&) = default;
};
struct AgentBusy {
  TicketId ticket;
  std::uint64_t since_ms = 0;
  friend bool operator==(const AgentBusy&, const AgentBusy&) = default;
};
using AgentBusyState = std::variant<AgentIdle, AgentBusy>;

// "Idle", or "Busy { ticket: TicketId(<uuid>), since_ms: <n> }".
std::string debug_string(const AgentBusyState& state);

struct HumanInput {
  friend bool operator==(const HumanInput&, const HumanInput&) = default;
};
struct AgentInput {
  AgentId agent_id;
  friend bool operator==(const AgentInput&, const AgentInput&) = default;
};
using InputSource = std::variant<HumanInput, AgentInput>;

KAVO_JSON_CODEC(AgentIdle);
KAVO_JSON_CODEC(AgentBusy);
KAVO_JSON_CODEC(AgentBusyState);
KAVO_JSON_CODEC(HumanInput);
KAVO_JSON_CODEC(AgentInput);
KAVO_JSON_CODEC(InputSource);

}  // namespace kavo::domain
