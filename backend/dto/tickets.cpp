#include "backend/dto/tickets.hpp"

#include "backend/dto/ticket_parsers.hpp"
#include "base/overloaded.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

std::optional<TicketSprintContextDto> sprint_of(const std::optional<domain::SprintId>& id,
                                                std::span<const SprintListEntry> sprints) {
  if (!id) return std::nullopt;
  for (const auto& e : sprints)
    if (e.sprint.id == *id) return TicketSprintContextDto{e.sprint.order, e.sprint.name};
  return std::nullopt;
}

std::optional<std::string> id_text(const std::optional<domain::SprintId>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

template <class T>
json::Value sorted(const T& v) {
  // These records hold no floating-point number, so the tree of the text
  // is the tree of the record.
  auto tree = json::to_value(v);
  KAVO_INVARIANT(tree.has_value(), "a ticket record too deep to write");
  tree->sort_keys();
  return std::move(*tree);
}

}  // namespace

TicketLinkDto TicketLinkDto::from(const domain::IssueLink& link) {
  return {link.target.to_string(), std::string(link_kind_word(link.kind))};
}

TicketActorDto actor_dto(const domain::IssueActor& actor) {
  return std::visit(
      Overloaded{
          [](const domain::IssueActorUser&) -> TicketActorDto { return TicketActorUserDto{}; },
          [](const domain::IssueActorAgent& a) -> TicketActorDto {
            return TicketActorAgentDto{a.agent_id.to_string()};
          },
          [](const domain::IssueActorSystem&) -> TicketActorDto { return TicketActorSystemDto{}; },
      },
      actor);
}

TicketDto TicketDto::from_issue(const domain::Issue& issue, std::optional<std::string> carnet) {
  TicketDto d;
  d.id = issue.id.to_string();
  d.ref = issue.ref().to_string();
  d.number = issue.number;
  d.title = issue.title;
  d.description = issue.description;
  d.status = status_word(issue.status);
  d.priority = priority_word(issue.priority);
  d.sprint_id = id_text(issue.sprint);
  d.carnet = std::move(carnet);
  for (const auto& l : issue.links) d.links.push_back(TicketLinkDto::from(l));
  for (const auto& a : issue.agent_refs)
    if (a.role == domain::AgentIssueRole::Assigned)
      d.assigned_agent_ids.push_back(a.agent_id.to_string());
  d.created_by = actor_dto(issue.created_by);
  d.updated_by = actor_dto(issue.updated_by);
  d.created_at = issue.created_at;
  d.updated_at = issue.updated_at;
  d.version = issue.version;
  return d;
}

TicketDto TicketDto::from_issue_with_sprints(const domain::Issue& issue,
                                             std::optional<std::string> carnet,
                                             std::span<const SprintListEntry> sprints) {
  TicketDto d = from_issue(issue, std::move(carnet));
  d.sprint = sprint_of(issue.sprint, sprints);
  return d;
}

TicketSummaryDto TicketSummaryDto::from_row(const domain::IssueIndexEntry& row) {
  TicketSummaryDto d;
  d.ref = row.issue_ref.to_string();
  d.path = row.path;
  d.title = row.title;
  d.status = status_word(row.status);
  d.priority = priority_word(row.priority);
  d.sprint_id = id_text(row.sprint);
  d.assigned_agent_ids.reserve(row.assigned_agent_ids.size());
  for (const auto& a : row.assigned_agent_ids) d.assigned_agent_ids.push_back(a.to_string());
  d.updated_at = row.updated_at;
  return d;
}

TicketSummaryDto TicketSummaryDto::from_row_with_sprints(const domain::IssueIndexEntry& row,
                                                         std::span<const SprintListEntry> sprints) {
  TicketSummaryDto d = from_row(row);
  d.sprint = sprint_of(row.sprint, sprints);
  return d;
}

TicketCarnetDto TicketCarnetDto::from(const domain::IssueCarnet& carnet) {
  return {carnet.issue_ref.to_string(), carnet.text, carnet.version};
}

SprintDto SprintDto::from_entry(const SprintListEntry& e) {
  const domain::SprintIndexEntry& s = e.sprint;
  return {s.id.to_string(), s.order,  s.name, std::string(sprint_status_word(s.status)),
          e.ticket_count,   s.version};
}

SprintDto SprintDto::from_sprint(const domain::Sprint& s, std::uint64_t ticket_count) {
  return {s.id.to_string(), s.order,  s.name, std::string(sprint_status_word(s.status)),
          ticket_count,     s.version};
}

SprintDto SprintDto::from_sprint_listed(const domain::Sprint& s,
                                        std::span<const SprintListEntry> listed) {
  std::uint64_t count = 0;
  for (const auto& e : listed)
    if (e.sprint.id == s.id) count = e.ticket_count;
  return from_sprint(s, count);
}

SprintListDto SprintListDto::from(std::span<const SprintListEntry> entries) {
  SprintListDto d;
  d.items.reserve(entries.size());
  for (const auto& e : entries) d.items.push_back(SprintDto::from_entry(e));
  return d;
}

constexpr auto json_schema(json::Tag<TicketSprintContextDto>) {
  using R = TicketSprintContextDto;
  return json::record<R>("TicketSprintContextDto", json::required("order", &R::order),
                         json::required("name", &R::name));
}

constexpr auto json_schema(json::Tag<TicketLinkDto>) {
  using R = TicketLinkDto;
  return json::record<R>("TicketLinkDto", json::required("targetRef", &R::target_ref),
                         json::required("kind", &R::kind));
}

constexpr auto json_schema(json::Tag<TicketActorUserDto>) {
  return json::record<TicketActorUserDto>("TicketActorUserDto");
}
constexpr auto json_schema(json::Tag<TicketActorAgentDto>) {
  using R = TicketActorAgentDto;
  return json::record<R>("TicketActorAgentDto", json::required("agent_id", &R::agent_id));
}
constexpr auto json_schema(json::Tag<TicketActorSystemDto>) {
  return json::record<TicketActorSystemDto>("TicketActorSystemDto");
}
constexpr auto json_schema(json::Tag<TicketActorDto>) {
  return json::internally_tagged<TicketActorDto>("TicketActorDto", "kind",
                                                 json::alternative<TicketActorUserDto>("user"),
                                                 json::alternative<TicketActorAgentDto>("agent"),
                                                 json::alternative<TicketActorSystemDto>("system"));
}

constexpr auto json_schema(json::Tag<TicketDto>) {
  using R = TicketDto;
  return json::record<R>(
      "TicketDto", json::required("id", &R::id), json::required("ref", &R::ref),
      json::required("number", &R::number), json::required("title", &R::title),
      json::required("description", &R::description), json::required("status", &R::status),
      json::required("priority", &R::priority), json::optional("sprintId", &R::sprint_id),
      json::optional("sprint", &R::sprint, json::omit_absent),
      json::optional("carnet", &R::carnet, json::omit_absent), json::required("links", &R::links),
      json::required("assignedAgentIds", &R::assigned_agent_ids),
      json::required("createdBy", &R::created_by), json::required("updatedBy", &R::updated_by),
      json::required("createdAt", &R::created_at), json::required("updatedAt", &R::updated_at),
      json::required("version", &R::version));
}

constexpr auto json_schema(json::Tag<TicketSummaryDto>) {
  using R = TicketSummaryDto;
  return json::record<R>(
      "TicketSummaryDto", json::required("ref", &R::ref), json::required("path", &R::path),
      json::required("title", &R::title), json::required("status", &R::status),
      json::required("priority", &R::priority), json::optional("sprintId", &R::sprint_id),
      json::optional("sprint", &R::sprint, json::omit_absent),
      json::required("assignedAgentIds", &R::assigned_agent_ids),
      json::required("updatedAt", &R::updated_at));
}

constexpr auto json_schema(json::Tag<TicketCarnetDto>) {
  using R = TicketCarnetDto;
  return json::record<R>("TicketCarnetDto", json::required("ref", &R::ref),
                         json::required("carnet", &R::carnet),
                         json::required("version", &R::version));
}

constexpr auto json_schema(json::Tag<TicketChatDto>) {
  using R = TicketChatDto;
  return json::record<R>("TicketChatDto", json::required("sessionId", &R::session_id),
                         json::required("requester", &R::requester),
                         json::required("issueRef", &R::issue_ref));
}

constexpr auto json_schema(json::Tag<TicketListDto>) {
  using R = TicketListDto;
  return json::record<R>("TicketListDto", json::required("items", &R::items),
                         json::optional("nextCursor", &R::next_cursor, json::omit_absent));
}

constexpr auto json_schema(json::Tag<SprintDto>) {
  using R = SprintDto;
  return json::record<R>(
      "SprintDto", json::required("id", &R::id), json::required("order", &R::order),
      json::required("name", &R::name), json::required("status", &R::status),
      json::required("ticketCount", &R::ticket_count), json::required("version", &R::version));
}

constexpr auto json_schema(json::Tag<SprintListDto>) {
  using R = SprintListDto;
  return json::record<R>("SprintListDto", json::required("items", &R::items));
}

KAVO_JSON_DEFINE(TicketSprintContextDto)
KAVO_JSON_DEFINE(TicketLinkDto)
KAVO_JSON_DEFINE(TicketActorUserDto)
KAVO_JSON_DEFINE(TicketActorAgentDto)
KAVO_JSON_DEFINE(TicketActorSystemDto)
KAVO_JSON_DEFINE(TicketActorDto)
KAVO_JSON_DEFINE(TicketDto)
KAVO_JSON_DEFINE(TicketSummaryDto)
KAVO_JSON_DEFINE(TicketCarnetDto)
KAVO_JSON_DEFINE(TicketListDto)
KAVO_JSON_DEFINE(TicketChatDto)
KAVO_JSON_DEFINE(SprintDto)
KAVO_JSON_DEFINE(SprintListDto)

json::Value to_sorted_value(const TicketDto& v) { return sorted(v); }
json::Value to_sorted_value(const TicketSummaryDto& v) { return sorted(v); }
json::Value to_sorted_value(const TicketCarnetDto& v) { return sorted(v); }
json::Value to_sorted_value(const TicketListDto& v) { return sorted(v); }
json::Value to_sorted_value(const SprintDto& v) { return sorted(v); }
json::Value to_sorted_value(const SprintListDto& v) { return sorted(v); }

}  // namespace kavo::backend::dto
