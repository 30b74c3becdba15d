#include "domain/ports/work_stores.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(MemoryError)
KAVO_ERROR_MESSAGE(IssueStoreError)
KAVO_ERROR_MESSAGE(SprintStoreError)
KAVO_ERROR_MESSAGE(BackgroundTaskPortError)

std::size_t effective_page_limit(std::size_t limit) {
  if (limit == 0) return 50;
  return limit > 200 ? 200 : limit;
}

std::pair<std::optional<AgentId>, std::optional<AgentId>> ordered_parties(
    std::optional<AgentId> a, std::optional<AgentId> b) {
  // std::optional orders an empty value first; Uuid compares its bytes in
  // order, which is the big-endian comparison.
  if (b < a) return {b, a};
  return {a, b};
}

}  // namespace kavo::domain
