#include "application/workstate/live.hpp"

#include "domain/ports/clock.hpp"
#include "domain/ports/live_state_store.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

namespace {

std::uint64_t now_or_zero(domain::Clock& clock) {
  const std::int64_t now = clock.now_millis();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

}  // namespace

AppResult<void> UpdateLiveState::execute(domain::AgentId agent, std::string intent,
                                         domain::WorkStatus status,
                                         std::optional<domain::TicketId> ticket,
                                         std::optional<std::string> progress,
                                         std::optional<domain::TicketId> last_delegation) {
  const std::uint64_t now = now_or_zero(*ports_.clock);
  auto entry = domain::LiveEntry::create(agent, ticket, std::move(intent), status,
                                         std::move(progress), last_delegation, now);
  if (!entry) return std::unexpected(AppError::Invalid{entry.error().message()});
  KAVO_TRY(ports_.store->upsert(std::move(*entry)));
  return {};
}

LeanLiveState to_lean(domain::LiveState state) {
  LeanLiveState out;
  out.reserve(state.entries.size());
  for (auto& e : state.entries)
    out.push_back(
        LeanLiveEntry{e.agent_id, e.ticket, std::move(e.intent), e.status, e.last_delegation});
  return out;
}

AppResult<LeanLiveState> GetLiveStateLean::execute() {
  const std::uint64_t now = now_or_zero(*ports_.clock);
  KAVO_TRY(ports_.store->prune(now, kLiveStateMaxAgeMs, kLiveStateMaxEntries));
  domain::LiveState state = KAVO_TRY(ports_.store->load());
  return to_lean(std::move(state));
}

}  // namespace kavo::application
