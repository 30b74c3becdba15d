#include "backend/dto/ticket_parsers.hpp"

#include <fmt/core.h>

#include <array>

#include "base/uuid.hpp"

namespace kavo::backend::dto {
namespace {

template <class E, std::size_t N>
const E* find_word(const std::array<std::pair<std::string_view, E>, N>& words,
                   std::string_view text) {
  for (const auto& [w, v] : words)
    if (w == text) return &v;
  return nullptr;
}

template <class E, std::size_t N>
std::string_view word_of(const std::array<std::pair<std::string_view, E>, N>& words, E value) {
  for (const auto& [w, v] : words)
    if (v == value) return w;
  return words[0].first;
}

constexpr std::array<std::pair<std::string_view, domain::IssueStatus>, 4> kStatuses{{
    {"open", domain::IssueStatus::Open},
    {"inProgress", domain::IssueStatus::InProgress},
    {"QA", domain::IssueStatus::Qa},
    {"closed", domain::IssueStatus::Closed},
}};
constexpr std::array<std::pair<std::string_view, domain::IssuePriority>, 4> kPriorities{{
    {"low", domain::IssuePriority::Low},
    {"medium", domain::IssuePriority::Medium},
    {"high", domain::IssuePriority::High},
    {"critical", domain::IssuePriority::Critical},
}};
constexpr std::array<std::pair<std::string_view, domain::IssueLinkKind>, 5> kLinkKinds{{
    {"relatesTo", domain::IssueLinkKind::RelatesTo},
    {"blocks", domain::IssueLinkKind::Blocks},
    {"blockedBy", domain::IssueLinkKind::BlockedBy},
    {"duplicates", domain::IssueLinkKind::Duplicates},
    {"dependsOn", domain::IssueLinkKind::DependsOn},
}};
constexpr std::array<std::pair<std::string_view, domain::SprintStatus>, 3> kSprintStatuses{{
    {"planned", domain::SprintStatus::Planned},
    {"active", domain::SprintStatus::Active},
    {"done", domain::SprintStatus::Done},
}};

template <class Id>
Result<Id, ErrorDto> parse_id(std::string_view text, std::string_view what) {
  auto u = Uuid::parse(text);
  if (!u)
    return std::unexpected(ErrorDto::invalid(fmt::format("invalid {} id: {}", what, u.error())));
  return Id::from_uuid(*u);
}

}  // namespace

Result<domain::IssueRef, ErrorDto> parse_ref_dto(std::string_view text) {
  auto r = domain::IssueRef::from_str(text);
  if (!r) return std::unexpected(ErrorDto::invalid(r.error().message()));
  return *r;
}

Result<std::uint64_t, ErrorDto> version_dto(std::uint64_t version) {
  if (version == 0)
    return std::unexpected(ErrorDto::invalid(std::string(domain::IssueError::ZeroVersion::kText)));
  return version;
}

Result<domain::AgentId, ErrorDto> parse_agent_id_dto(std::string_view text) {
  return parse_id<domain::AgentId>(text, "agent");
}

Result<domain::ProfileId, ErrorDto> parse_profile_id_dto(std::string_view text) {
  return parse_id<domain::ProfileId>(text, "profile");
}

Result<domain::SprintId, ErrorDto> parse_sprint_id_dto(std::string_view text) {
  return parse_id<domain::SprintId>(text, "sprint");
}

Result<std::vector<domain::SprintId>, ErrorDto> ordered_sprint_ids(
    const std::vector<std::string>& texts) {
  std::vector<domain::SprintId> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(KAVO_TRY(parse_sprint_id_dto(t)));
  return out;
}

Result<std::uint64_t, ErrorDto> sprint_version_dto(std::uint64_t version) {
  if (version == 0)
    return std::unexpected(
        ErrorDto::invalid(std::string(domain::SprintError::ZeroSprintVersion::kText)));
  return version;
}

Result<domain::SprintStatus, ErrorDto> parse_sprint_status_dto(std::string_view text) {
  if (const auto* s = find_word(kSprintStatuses, text)) return *s;
  return std::unexpected(ErrorDto::invalid(fmt::format("invalid sprint status: {}", text)));
}

Result<domain::IssueStatus, TicketToolError> parse_status(std::string_view text) {
  if (const auto* s = find_word(kStatuses, text)) return *s;
  return std::unexpected(
      TicketToolError::create("invalid", fmt::format("invalid ticket status: {}", text)));
}

Result<domain::IssuePriority, TicketToolError> parse_priority(std::string_view text) {
  if (const auto* p = find_word(kPriorities, text)) return *p;
  return std::unexpected(
      TicketToolError::create("invalid", fmt::format("invalid ticket priority: {}", text)));
}

Result<domain::IssueLinkKind, TicketToolError> parse_link_kind(std::string_view text) {
  if (const auto* k = find_word(kLinkKinds, text)) return *k;
  return std::unexpected(
      TicketToolError::create("invalid", fmt::format("invalid ticket link kind: {}", text)));
}

Result<domain::IssueLinkKind, ErrorDto> parse_link_kind_dto(std::string_view text) {
  auto k = parse_link_kind(text);
  if (!k) return std::unexpected(to_dto(k.error()));
  return *k;
}

domain::IssueActor actor_from_requester(std::string_view requester) {
  if (auto u = Uuid::parse(requester))
    return domain::IssueActorAgent{domain::AgentId::from_uuid(*u)};
  return domain::IssueActorSystem{};
}

ErrorDto to_dto(const TicketToolError& e) { return ErrorDto::invalid(e.message); }

std::string_view status_word(domain::IssueStatus s) { return word_of(kStatuses, s); }
std::string_view priority_word(domain::IssuePriority p) { return word_of(kPriorities, p); }
std::string_view link_kind_word(domain::IssueLinkKind k) { return word_of(kLinkKinds, k); }
std::string_view sprint_status_word(domain::SprintStatus s) { return word_of(kSprintStatuses, s); }

}  // namespace kavo::backend::dto
