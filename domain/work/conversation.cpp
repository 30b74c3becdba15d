#include "domain/work/conversation.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(ConversationError)

namespace {

void xor_into(Uuid::Bytes& acc, const Uuid& u) {
  for (std::size_t i = 0; i < acc.size(); ++i) acc[i] ^= u.bytes()[i];
}

}  // namespace

ConversationId ConversationId::for_pair(Party a, Party b) {
  Uuid::Bytes bytes{};
  if (a) xor_into(bytes, a->uuid());
  if (b) xor_into(bytes, b->uuid());
  return ConversationId(Uuid(bytes));
}

Result<ConversationId, ConversationError> ConversationId::for_project_pair(ProjectId project,
                                                                           Party a, Party b) {
  if (!a && !b) return std::unexpected(ConversationError::TwoUsers{});
  if (a && b && *a == *b) return std::unexpected(ConversationError::SameParty{});
  Uuid::Bytes bytes = project.uuid().bytes();
  if (a) xor_into(bytes, a->uuid());
  if (b) xor_into(bytes, b->uuid());
  return ConversationId(Uuid(bytes));
}

void WaitForGraph::add_edge(AgentId waiting, AgentId awaited) {
  std::vector<AgentId>& out = awaited_by_[waiting];
  if (std::find(out.begin(), out.end(), awaited) != out.end()) return;
  out.push_back(awaited);
  edges_.push_back({waiting, awaited});
}

void WaitForGraph::remove_edge(AgentId waiting, AgentId awaited) {
  const auto it = awaited_by_.find(waiting);
  if (it == awaited_by_.end()) return;
  std::erase(it->second, awaited);
  if (it->second.empty()) awaited_by_.erase(it);
  std::erase(edges_, WaitEdge{waiting, awaited});
}

bool WaitForGraph::would_cycle(AgentId waiting, AgentId awaited) const {
  if (waiting == awaited) return true;
  std::vector<AgentId> stack{awaited};
  std::unordered_set<AgentId> visited{awaited};
  while (!stack.empty()) {
    const AgentId at = stack.back();
    stack.pop_back();
    if (at == waiting) return true;
    const auto it = awaited_by_.find(at);
    if (it == awaited_by_.end()) continue;
    for (const AgentId& next : it->second)
      if (visited.insert(next).second) stack.push_back(next);
  }
  return false;
}

}  // namespace kavo::domain
