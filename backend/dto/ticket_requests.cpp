#include "backend/dto/ticket_requests.hpp"

#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

// An optional count whose messages name the platform's size type.
struct OptionalUsize {
  static bool read(auto& in, std::optional<std::uint64_t>& out) {
    if (in.peek() == json::Token::Null) {
      out.reset();
      return in.null();
    }
    if (in.peek() != json::Token::Number) return in.fail_invalid_type("usize");
    json::Number n;
    if (!in.number(n)) return false;
    switch (n.kind) {
      case json::Number::Kind::Float: return in.fail(json::invalid_type(n.describe(), "usize"));
      case json::Number::Kind::Signed:
        if (n.i < 0) return in.fail(json::invalid_value(n.describe(), "usize"));
        out = static_cast<std::uint64_t>(n.i);
        return true;
      case json::Number::Kind::Unsigned: out = n.u; return true;
    }
    return false;
  }
  static std::string describe(json::Describer&) { return "number | null"; }
  static void write(json::Writer& w, const std::optional<std::uint64_t>& v) {
    if (v)
      w.number(*v);
    else
      w.null();
  }
};

}  // namespace

constexpr auto json_schema(json::Tag<TicketLinkRequestDto>) {
  using R = TicketLinkRequestDto;
  return json::record<R>("TicketLinkRequestDto", json::required("targetRef", &R::target_ref),
                         json::required("kind", &R::kind));
}

constexpr auto json_schema(json::Tag<TicketCreateRequestDto>) {
  using R = TicketCreateRequestDto;
  return json::record<R>(
      "TicketCreateRequestDto", json::defaulted("projectId", &R::project_id),
      json::required("title", &R::title), json::optional("description", &R::description),
      json::optional("priority", &R::priority), json::optional("status", &R::status),
      json::optional("assignedAgentIds", &R::assigned_agent_ids),
      json::optional("links", &R::links));
}

constexpr auto json_schema(json::Tag<TicketUpdateRequestDto>) {
  using R = TicketUpdateRequestDto;
  return json::record<R>("TicketUpdateRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("ref", &R::ref), json::optional("title", &R::title),
                         json::optional("description", &R::description),
                         json::optional("status", &R::status),
                         json::optional("priority", &R::priority),
                         json::optional("assignedAgentIds", &R::assigned_agent_ids),
                         json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<TicketReadRequestDto>) {
  using R = TicketReadRequestDto;
  return json::record<R>("TicketReadRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("ref", &R::ref),
                         json::optional("includeCarnet", &R::include_carnet));
}

constexpr auto json_schema(json::Tag<TicketDeleteRequestDto>) {
  using R = TicketDeleteRequestDto;
  return json::record<R>("TicketDeleteRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("ref", &R::ref));
}

constexpr auto json_schema(json::Tag<TicketAssignRequestDto>) {
  using R = TicketAssignRequestDto;
  return json::record<R>("TicketAssignRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("ref", &R::ref), json::required("agentId", &R::agent_id),
                         json::required("assigned", &R::assigned),
                         json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<OpenTicketChatRequestDto>) {
  using R = OpenTicketChatRequestDto;
  return json::record<R>("OpenTicketChatRequestDto", json::required("projectId", &R::project_id),
                         json::required("issueRef", &R::issue_ref),
                         json::required("profileId", &R::profile_id));
}

constexpr auto json_schema(json::Tag<CloseTicketChatRequestDto>) {
  using R = CloseTicketChatRequestDto;
  return json::record<R>("CloseTicketChatRequestDto", json::required("projectId", &R::project_id),
                         json::required("issueRef", &R::issue_ref),
                         json::optional("sessionId", &R::session_id));
}

constexpr auto json_schema(json::Tag<TicketLinkCommandRequestDto>) {
  using R = TicketLinkCommandRequestDto;
  return json::record<R>(
      "TicketLinkCommandRequestDto", json::defaulted("projectId", &R::project_id),
      json::required("ref", &R::ref), json::required("targetRef", &R::target_ref),
      json::required("kind", &R::kind), json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<TicketUnlinkCommandRequestDto>) {
  using R = TicketUnlinkCommandRequestDto;
  return json::record<R>(
      "TicketUnlinkCommandRequestDto", json::defaulted("projectId", &R::project_id),
      json::required("ref", &R::ref), json::required("targetRef", &R::target_ref),
      json::optional("kind", &R::kind), json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<TicketUpdateCarnetRequestDto>) {
  using R = TicketUpdateCarnetRequestDto;
  return json::record<R>("TicketUpdateCarnetRequestDto",
                         json::defaulted("projectId", &R::project_id),
                         json::required("ref", &R::ref), json::required("carnet", &R::carnet),
                         json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<SprintListRequestDto>) {
  using R = SprintListRequestDto;
  return json::record<R>("SprintListRequestDto", json::defaulted("projectId", &R::project_id));
}

constexpr auto json_schema(json::Tag<SprintCreateRequestDto>) {
  using R = SprintCreateRequestDto;
  return json::record<R>("SprintCreateRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("name", &R::name), json::optional("status", &R::status));
}

constexpr auto json_schema(json::Tag<SprintRenameRequestDto>) {
  using R = SprintRenameRequestDto;
  return json::record<R>("SprintRenameRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("sprintId", &R::sprint_id),
                         json::required("name", &R::name),
                         json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<SprintDeleteRequestDto>) {
  using R = SprintDeleteRequestDto;
  return json::record<R>("SprintDeleteRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("sprintId", &R::sprint_id));
}

constexpr auto json_schema(json::Tag<SprintReorderRequestDto>) {
  using R = SprintReorderRequestDto;
  return json::record<R>("SprintReorderRequestDto", json::defaulted("projectId", &R::project_id),
                         json::required("orderedIds", &R::ordered_ids));
}

constexpr auto json_schema(json::Tag<TicketSprintAssignRequestDto>) {
  using R = TicketSprintAssignRequestDto;
  return json::record<R>("TicketSprintAssignRequestDto",
                         json::defaulted("projectId", &R::project_id),
                         json::required("ref", &R::ref), json::required("sprintId", &R::sprint_id),
                         json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<TicketSprintUnassignRequestDto>) {
  using R = TicketSprintUnassignRequestDto;
  return json::record<R>(
      "TicketSprintUnassignRequestDto", json::defaulted("projectId", &R::project_id),
      json::required("ref", &R::ref), json::required("expectedVersion", &R::expected_version));
}

constexpr auto json_schema(json::Tag<TicketListSortFieldDto>) {
  using E = TicketListSortFieldDto;
  return json::names<E>({{E::Number, "number"},
                         {E::Priority, "priority"},
                         {E::Status, "status"},
                         {E::Title, "title"}});
}

constexpr auto json_schema(json::Tag<TicketListSortDirectionDto>) {
  using E = TicketListSortDirectionDto;
  return json::names<E>({{E::Asc, "asc"}, {E::Desc, "desc"}});
}

constexpr auto json_schema(json::Tag<TicketListSortDto>) {
  using R = TicketListSortDto;
  return json::record<R>("TicketListSortDto", json::required("field", &R::field),
                         json::required("direction", &R::direction));
}

constexpr auto json_schema(json::Tag<TicketListRequestDto>) {
  using R = TicketListRequestDto;
  return json::record<R>(
      "TicketListRequestDto", json::defaulted("projectId", &R::project_id),
      json::defaulted("statuses", &R::statuses), json::defaulted("priorities", &R::priorities),
      json::optional("assignedAgentId", &R::assigned_agent_id),
      json::optional("sprintId", &R::sprint_id), json::optional("text", &R::text),
      json::optional("sort", &R::sort), json::optional<OptionalUsize>("limit", &R::limit),
      json::optional("cursor", &R::cursor));
}

KAVO_JSON_DEFINE(TicketLinkRequestDto)
KAVO_JSON_DEFINE(TicketCreateRequestDto)
KAVO_JSON_DEFINE(TicketUpdateRequestDto)
KAVO_JSON_DEFINE(TicketReadRequestDto)
KAVO_JSON_DEFINE(TicketDeleteRequestDto)
KAVO_JSON_DEFINE(TicketAssignRequestDto)
KAVO_JSON_DEFINE(OpenTicketChatRequestDto)
KAVO_JSON_DEFINE(CloseTicketChatRequestDto)
KAVO_JSON_DEFINE(TicketLinkCommandRequestDto)
KAVO_JSON_DEFINE(TicketUnlinkCommandRequestDto)
KAVO_JSON_DEFINE(TicketUpdateCarnetRequestDto)
KAVO_JSON_DEFINE(SprintListRequestDto)
KAVO_JSON_DEFINE(SprintCreateRequestDto)
KAVO_JSON_DEFINE(SprintRenameRequestDto)
KAVO_JSON_DEFINE(SprintDeleteRequestDto)
KAVO_JSON_DEFINE(SprintReorderRequestDto)
KAVO_JSON_DEFINE(TicketSprintAssignRequestDto)
KAVO_JSON_DEFINE(TicketSprintUnassignRequestDto)
KAVO_JSON_DEFINE(TicketListSortFieldDto)
KAVO_JSON_DEFINE(TicketListSortDirectionDto)
KAVO_JSON_DEFINE(TicketListSortDto)
KAVO_JSON_DEFINE(TicketListRequestDto)

template <class T>
std::expected<T, json::Error> read_request(const json::Value& tree) {
  return json::read_tree<T>(tree);
}

template std::expected<TicketLinkRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketCreateRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketUpdateRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketReadRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketDeleteRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketAssignRequestDto, json::Error> read_request(const json::Value&);
template std::expected<OpenTicketChatRequestDto, json::Error> read_request(const json::Value&);
template std::expected<CloseTicketChatRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketLinkCommandRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketUnlinkCommandRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketUpdateCarnetRequestDto, json::Error> read_request(const json::Value&);
template std::expected<SprintListRequestDto, json::Error> read_request(const json::Value&);
template std::expected<SprintCreateRequestDto, json::Error> read_request(const json::Value&);
template std::expected<SprintRenameRequestDto, json::Error> read_request(const json::Value&);
template std::expected<SprintDeleteRequestDto, json::Error> read_request(const json::Value&);
template std::expected<SprintReorderRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketSprintAssignRequestDto, json::Error> read_request(const json::Value&);
template std::expected<TicketSprintUnassignRequestDto, json::Error> read_request(
    const json::Value&);
template std::expected<TicketListSortDto, json::Error> read_request(const json::Value&);
template std::expected<TicketListRequestDto, json::Error> read_request(const json::Value&);

}  // namespace kavo::backend::dto
