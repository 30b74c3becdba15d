// What each agent of a project is doing now (`.kavoi/live-state.json`):
// one row per agent, its texts bounded when the row is built, pruned by
// age and count, and reconciled with the sessions running after a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class WorkStatus : std::uint8_t { Idle, Working, Blocked, Waiting, Done };

// What an agent typed: trimmed, ASCII letters in any case; absent for
// anything else.
std::optional<WorkStatus> parse_work_status(std::string_view text);

inline constexpr std::size_t kLiveTextMaxBytes = 2048;
inline constexpr std::size_t kLiveTextMaxChars = 160;

// Refuses more than 2048 bytes; otherwise keeps the first 160 characters.
// `field` only names the field in the refusal.
DomainResult<std::string> bound_text(std::string_view field, std::string text);

struct LiveEntry {
  AgentId agent_id;
  std::optional<TicketId> ticket;
  std::string intent;
  WorkStatus status = WorkStatus::Idle;
  std::optional<std::string> progress;
  std::optional<TicketId> last_delegation;
  std::uint64_t updated_at_ms = 0;

  // Bounds `intent`, then `progress`; nothing is trimmed.
  static DomainResult<LiveEntry> create(AgentId agent_id, std::optional<TicketId> ticket,
                                        std::string intent, WorkStatus status,
                                        std::optional<std::string> progress,
                                        std::optional<TicketId> last_delegation,
                                        std::uint64_t updated_at_ms);

  friend bool operator==(const LiveEntry&, const LiveEntry&) = default;
};

inline constexpr std::string_view kStaleProgress = "(stale \u2014 session not running at restart)";

struct LiveState {
  std::vector<LiveEntry> entries;

  // Replaces the agent's row in place, or appends one.
  void upsert(LiveEntry entry);
  // Drops rows older than `max_age_ms`, then keeps the `max_entries`
  // newest (stable by time) when more remain.
  void prune(std::uint64_t now_ms, std::uint64_t max_age_ms, std::uint64_t max_entries);
  // Idle replacements for the active rows of agents that are not running,
  // in row order. The state is not changed.
  std::vector<LiveEntry> reconcile_orphans(const std::function<bool(const AgentId&)>& is_live,
                                           std::uint64_t now_ms) const;

  friend bool operator==(const LiveState&, const LiveState&) = default;
};

KAVO_JSON_CODEC(WorkStatus);
KAVO_JSON_CODEC(LiveEntry);
KAVO_JSON_CODEC(LiveState);

}  // namespace kavo::domain
