// Who waits for whom among a project's agents, and the ids of the
// conversations between two parties (the user or an agent).
//
// The orchestrator asks `would_cycle` before an agent waits on another,
// adds the edge while the wait lasts and removes it when the ask ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/text_formatter.hpp"
#include "base/uuid.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {

// One side of a conversation: an agent, or the user when absent.
using Party = std::optional<AgentId>;

struct ConversationError {
  struct SameParty {
    static constexpr std::string_view kText = "SameParty";
  };
  struct TwoUsers {
    static constexpr std::string_view kText = "TwoUsers";
  };
  KAVO_ERROR_ENUM(ConversationError, SameParty, TwoUsers);
};

// Derived ids are plain 16-byte values: any version bits, possibly nil.
class ConversationId {
 public:
  constexpr ConversationId() = default;
  static constexpr ConversationId from_uuid(Uuid u) { return ConversationId(u); }
  static ConversationId new_random() { return ConversationId(Uuid::new_v4()); }

  // Independent of the order of the two parties.
  static ConversationId for_pair(Party a, Party b);
  static Result<ConversationId, ConversationError> for_project_pair(ProjectId project, Party a,
                                                                    Party b);

  constexpr Uuid uuid() const { return value_; }
  std::string to_string() const { return value_.to_string(); }

  friend constexpr bool operator==(const ConversationId&, const ConversationId&) = default;
  friend constexpr auto operator<=>(const ConversationId&, const ConversationId&) = default;

 private:
  constexpr explicit ConversationId(Uuid u) : value_(u) {}
  Uuid value_;
};

struct WaitEdge {
  AgentId waiting;
  AgentId awaited;
  friend bool operator==(const WaitEdge&, const WaitEdge&) = default;
};

// Edges in the order they were added, beside an adjacency index so that
// the cycle test follows only the edges that leave each agent.
class WaitForGraph {
 public:
  // Adds the edge unless it is held already.
  void add_edge(AgentId waiting, AgentId awaited);
  // Removes the edge if held; the others keep their order.
  void remove_edge(AgentId waiting, AgentId awaited);
  // Whether the edge would close a cycle: `waiting` is `awaited`, or
  // `waiting` can be reached from `awaited`. Linear in the graph.
  bool would_cycle(AgentId waiting, AgentId awaited) const;

  const std::vector<WaitEdge>& edges() const { return edges_; }

 private:
  std::vector<WaitEdge> edges_;
  std::unordered_map<AgentId, std::vector<AgentId>> awaited_by_;
};

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::ConversationId> : kavo::TextFormatter {
  auto format(const kavo::domain::ConversationId& id, fmt::format_context& ctx) const {
    return write(id.to_string(), ctx);
  }
};

template <>
struct std::hash<kavo::domain::ConversationId> {
  std::size_t operator()(const kavo::domain::ConversationId& id) const noexcept {
    return std::hash<kavo::Uuid>{}(id.uuid());
  }
};
