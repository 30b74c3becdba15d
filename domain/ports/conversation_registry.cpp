#include "domain/ports/conversation_registry.hpp"

namespace kavo::domain {

std::pair<std::optional<AgentId>, std::optional<AgentId>> ordered_parties(
    std::optional<AgentId> a, std::optional<AgentId> b) {
  // std::optional orders an empty value first; Uuid compares its bytes in
  // order, which is the big-endian comparison.
  if (b < a) return {b, a};
  return {a, b};
}

}  // namespace kavo::domain
