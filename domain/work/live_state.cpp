#include "domain/work/live_state.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "domain/validation.hpp"
#include "domain/work/text.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

std::optional<WorkStatus> parse_work_status(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, WorkStatus>, 5> kNames{{
      {"idle", WorkStatus::Idle},
      {"working", WorkStatus::Working},
      {"blocked", WorkStatus::Blocked},
      {"waiting", WorkStatus::Waiting},
      {"done", WorkStatus::Done},
  }};
  std::string lowered(validation::trim_white_space(text));
  for (char& c : lowered) c = to_ascii_lower(c);
  for (const auto& [name, status] : kNames)
    if (lowered == name) return status;
  return std::nullopt;
}

DomainResult<std::string> bound_text(std::string_view field, std::string text) {
  if (text.size() > kLiveTextMaxBytes)
    return std::unexpected(DomainError::Invariant{
        fmt::format("live-state field `{}` exceeds the max size of {} bytes ({} bytes)", field,
                    kLiveTextMaxBytes, text.size())});
  const std::size_t kept = first_chars(text, kLiveTextMaxChars).size();
  text.resize(kept);
  return text;
}

DomainResult<LiveEntry> LiveEntry::create(AgentId agent_id, std::optional<TicketId> ticket,
                                          std::string intent, WorkStatus status,
                                          std::optional<std::string> progress,
                                          std::optional<TicketId> last_delegation,
                                          std::uint64_t updated_at_ms) {
  std::string bounded_intent = KAVO_TRY(bound_text("intent", std::move(intent)));
  if (progress) progress = KAVO_TRY(bound_text("progress", std::move(*progress)));
  return LiveEntry{
      agent_id,        ticket,       std::move(bounded_intent), status, std::move(progress),
      last_delegation, updated_at_ms};
}

void LiveState::upsert(LiveEntry entry) {
  for (LiveEntry& e : entries)
    if (e.agent_id == entry.agent_id) {
      e = std::move(entry);
      return;
    }
  entries.push_back(std::move(entry));
}

void LiveState::prune(std::uint64_t now_ms, std::uint64_t max_age_ms, std::uint64_t max_entries) {
  std::erase_if(entries, [&](const LiveEntry& e) {
    const std::uint64_t age = e.updated_at_ms < now_ms ? now_ms - e.updated_at_ms : 0;
    return age > max_age_ms;
  });
  if (entries.size() <= max_entries) return;
  std::stable_sort(entries.begin(), entries.end(), [](const LiveEntry& a, const LiveEntry& b) {
    return a.updated_at_ms > b.updated_at_ms;
  });
  entries.resize(static_cast<std::size_t>(max_entries));
}

std::vector<LiveEntry> LiveState::reconcile_orphans(
    const std::function<bool(const AgentId&)>& is_live, std::uint64_t now_ms) const {
  std::vector<LiveEntry> out;
  for (const LiveEntry& e : entries) {
    if (e.status == WorkStatus::Idle || e.status == WorkStatus::Done) continue;
    if (is_live(e.agent_id)) continue;
    out.push_back(LiveEntry{e.agent_id, std::nullopt, e.intent, WorkStatus::Idle,
                            std::string(kStaleProgress), std::nullopt, now_ms});
  }
  return out;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<WorkStatus>) {
  return json::names<WorkStatus>({{WorkStatus::Idle, "idle"},
                                  {WorkStatus::Working, "working"},
                                  {WorkStatus::Blocked, "blocked"},
                                  {WorkStatus::Waiting, "waiting"},
                                  {WorkStatus::Done, "done"}});
}
KAVO_JSON_DEFINE(WorkStatus)

constexpr auto json_schema(json::Tag<LiveEntry>) {
  using R = LiveEntry;
  return json::record<R>("LiveEntry", json::required("agentId", &R::agent_id),
                         json::optional("ticket", &R::ticket), json::required("intent", &R::intent),
                         json::required("status", &R::status),
                         json::optional("progress", &R::progress),
                         json::optional("lastDelegation", &R::last_delegation),
                         json::required("updatedAtMs", &R::updated_at_ms));
}
KAVO_JSON_DEFINE(LiveEntry)

constexpr auto json_schema(json::Tag<LiveState>) {
  using R = LiveState;
  return json::record<R>("LiveState", json::required("entries", &R::entries));
}
KAVO_JSON_DEFINE(LiveState)

}  // namespace kavo::domain
