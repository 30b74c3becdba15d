#include "domain/work/input.hpp"

#include <fmt/core.h>

#include "base/overloaded.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

std::string debug_string(const AgentBusyState& state) {
  return std::visit(Overloaded{
                        [](const AgentIdle&) { return std::string("Idle"); },
                        [](const AgentBusy& b) {
                          return fmt::format("Busy {{ ticket: {}, since_ms: {} }}",
                                             debug_string(b.ticket), b.since_ms);
                        },
                    },
                    state);
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<AgentIdle>) {
  return json::record<AgentIdle>("variant AgentBusyState::Idle");
}
KAVO_JSON_DEFINE(AgentIdle)

constexpr auto json_schema(json::Tag<AgentBusy>) {
  using R = AgentBusy;
  return json::record<R>("variant AgentBusyState::Busy", json::required("ticket", &R::ticket),
                         json::required("sinceMs", &R::since_ms));
}
KAVO_JSON_DEFINE(AgentBusy)

constexpr auto json_schema(json::Tag<AgentBusyState>) {
  return json::internally_tagged<AgentBusyState>("AgentBusyState", "state",
                                                 json::alternative<AgentIdle>("idle"),
                                                 json::alternative<AgentBusy>("busy"));
}
KAVO_JSON_DEFINE(AgentBusyState)

constexpr auto json_schema(json::Tag<HumanInput>) {
  return json::record<HumanInput>("variant InputSource::Human");
}
KAVO_JSON_DEFINE(HumanInput)

constexpr auto json_schema(json::Tag<AgentInput>) {
  using R = AgentInput;
  return json::record<R>("variant InputSource::Agent", json::required("agentId", &R::agent_id));
}
KAVO_JSON_DEFINE(AgentInput)

constexpr auto json_schema(json::Tag<InputSource>) {
  return json::internally_tagged<InputSource>("InputSource", "kind",
                                              json::alternative<HumanInput>("human"),
                                              json::alternative<AgentInput>("agent"));
}
KAVO_JSON_DEFINE(InputSource)

}  // namespace kavo::domain
