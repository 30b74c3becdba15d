// Tickets, their notebooks, links, agents and sprints, and the sprints
// themselves, as the user: each record is read, the project resolved
// before any other field is parsed, and one use case of the core run.
#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/ticket_dto/conversions.hpp"
#include "backend/ticket_dto/parsers.hpp"
#include "backend/ticket_dto/requests.hpp"
#include "backend/ticket_dto/responses.hpp"
#include "backend/ticket_dto/ticket_list.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace tdto = backend::ticket_dto;

namespace {

const domain::IssueActor kUser = domain::IssueActorUser{};

const backend::core::TicketsModule& tickets_of(const ServerCore& server) {
  return *core_of(server).tickets;
}

Outcome ticket(const domain::Issue& issue) {
  return answer(tdto::TicketDto::from_issue(issue, std::nullopt));
}

template <class R>
ArgResult<RecordAndProject<R>> ticket_request(std::string_view command, const CommandArgs& args,
                                    const ServerCore& server) {
  return read_record_and_project<R>(command, args, core_of(server));
}

}  // namespace

Outcome invoke_ticket_create(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] = KAVO_TRY(ticket_request<tdto::TicketCreateRequestDto>("ticket_create", args, server));
  const auto input = KAVO_TRY(tdto::create_input(std::move(p), std::move(r), kUser));
  return ticket(KAVO_TRY(tickets_of(server).create_issue->execute(input)));
}

Outcome invoke_ticket_read(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(ticket_request<tdto::TicketReadRequestDto>("ticket_read", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto& t = tickets_of(server);
  const auto issue = KAVO_TRY(t.read_issue->execute({p, ref}));
  std::optional<std::string> carnet;
  if (r.include_carnet.value_or(false))
    carnet = KAVO_TRY(t.read_issue_carnet->execute({p, ref})).text;
  return answer(tdto::TicketDto::from_issue(issue, std::move(carnet)));
}

Outcome invoke_ticket_list(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] = KAVO_TRY(ticket_request<tdto::TicketListRequestDto>("ticket_list", args, server));
  auto page = KAVO_TRY(tdto::TicketListPageInput::from_request(std::move(r)));
  auto rows = KAVO_TRY(tickets_of(server).list_issues->execute({p, page.filter}));
  tdto::sort_ticket_rows(rows, page.sort);
  return answer(KAVO_TRY(tdto::paginate(std::move(rows), page.limit, page.cursor, page.sort)));
}

Outcome invoke_ticket_update(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] = KAVO_TRY(ticket_request<tdto::TicketUpdateRequestDto>("ticket_update", args, server));
  const auto input = KAVO_TRY(tdto::update_input(std::move(p), std::move(r), kUser));
  return ticket(KAVO_TRY(tickets_of(server).update_issue->execute(input)));
}

Outcome invoke_ticket_delete(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(ticket_request<tdto::TicketDeleteRequestDto>("ticket_delete", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  KAVO_TRY(tickets_of(server).delete_issue->execute({p, ref}));
  return answer_null();
}

Outcome invoke_ticket_read_carnet(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] =
      KAVO_TRY(ticket_request<tdto::TicketReadRequestDto>("ticket_read_carnet", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  return answer(
      tdto::TicketCarnetDto::from(KAVO_TRY(tickets_of(server).read_issue_carnet->execute({p, ref}))));
}

// The notebook is written, then the ticket read back at its new version.
Outcome invoke_ticket_update_carnet(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] =
      KAVO_TRY(ticket_request<tdto::TicketUpdateCarnetRequestDto>("ticket_update_carnet", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
  const auto& t = tickets_of(server);
  KAVO_TRY(t.update_issue_carnet->execute({p, ref, std::move(r.carnet), version, kUser}));
  return ticket(KAVO_TRY(t.read_issue->execute({p, ref})));
}

Outcome invoke_ticket_assign(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(ticket_request<tdto::TicketAssignRequestDto>("ticket_assign", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto agent = KAVO_TRY(tdto::parse_agent_id_dto(r.agent_id));
  const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
  return ticket(KAVO_TRY(
      tickets_of(server).assign_issue_agent->execute({p, ref, agent, r.assigned, version, kUser})));
}

Outcome invoke_ticket_link(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] =
      KAVO_TRY(ticket_request<tdto::TicketLinkCommandRequestDto>("ticket_link", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto target = KAVO_TRY(tdto::parse_ref_dto(r.target_ref));
  const auto kind = KAVO_TRY(tdto::parse_link_kind_dto(r.kind));
  const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
  return ticket(KAVO_TRY(
      tickets_of(server).link_issues->execute({p, ref, target, kind, version, kUser})));
}

Outcome invoke_ticket_unlink(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] =
      KAVO_TRY(ticket_request<tdto::TicketUnlinkCommandRequestDto>("ticket_unlink", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto target = KAVO_TRY(tdto::parse_ref_dto(r.target_ref));
  std::optional<domain::IssueLinkKind> kind;
  if (r.kind) kind = KAVO_TRY(tdto::parse_link_kind_dto(*r.kind));
  const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
  return ticket(KAVO_TRY(
      tickets_of(server).unlink_issues->execute({p, ref, target, kind, version, kUser})));
}

Outcome invoke_ticket_assign_sprint(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] =
      KAVO_TRY(ticket_request<tdto::TicketSprintAssignRequestDto>("ticket_assign_sprint", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto sprint = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
  const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
  return ticket(KAVO_TRY(
      tickets_of(server).assign_ticket_to_sprint->execute({p, ref, sprint, version, kUser})));
}

Outcome invoke_ticket_unassign_sprint(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] =
      KAVO_TRY(ticket_request<tdto::TicketSprintUnassignRequestDto>("ticket_unassign_sprint", args, server));
  const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
  const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
  return ticket(KAVO_TRY(
      tickets_of(server).unassign_ticket_from_sprint->execute({p, ref, version, kUser})));
}

Outcome invoke_sprint_list(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(ticket_request<tdto::SprintListRequestDto>("sprint_list", args, server));
  return answer(tdto::SprintListDto::from(KAVO_TRY(tickets_of(server).list_sprints->execute({p}))));
}

Outcome invoke_sprint_create(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] = KAVO_TRY(ticket_request<tdto::SprintCreateRequestDto>("sprint_create", args, server));
  std::optional<domain::SprintStatus> status;
  if (r.status) status = KAVO_TRY(tdto::parse_sprint_status_dto(*r.status));
  const auto made =
      KAVO_TRY(tickets_of(server).create_sprint->execute({p, std::move(r.name), status, kUser}));
  return answer(tdto::SprintDto::from_sprint(made, 0));
}

// The count is the one the sprint list gives, as the desktop answers it.
Outcome invoke_sprint_rename(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] = KAVO_TRY(ticket_request<tdto::SprintRenameRequestDto>("sprint_rename", args, server));
  const auto id = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
  const auto version = KAVO_TRY(tdto::sprint_version_dto(r.expected_version));
  const auto& t = tickets_of(server);
  const auto renamed =
      KAVO_TRY(t.rename_sprint->execute({p, id, std::move(r.name), version, kUser}));
  const auto listed = KAVO_TRY(t.list_sprints->execute({p}));
  return answer(tdto::SprintDto::from_sprint_listed(renamed, listed));
}

Outcome invoke_sprint_delete(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] = KAVO_TRY(ticket_request<tdto::SprintDeleteRequestDto>("sprint_delete", args, server));
  const auto id = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
  KAVO_TRY(tickets_of(server).delete_sprint->execute({p, id, kUser}));
  return answer_null();
}

Outcome invoke_sprint_reorder(const CommandArgs& args, const ServerCore& server) {
  const auto [r, p] =
      KAVO_TRY(ticket_request<tdto::SprintReorderRequestDto>("sprint_reorder", args, server));
  auto ids = KAVO_TRY(tdto::ordered_sprint_ids(r.ordered_ids));
  const auto& t = tickets_of(server);
  KAVO_TRY(t.reorder_sprints->execute({p, std::move(ids), kUser}));
  return answer(tdto::SprintListDto::from(KAVO_TRY(t.list_sprints->execute({p}))));
}

}  // namespace kavo::web_server
