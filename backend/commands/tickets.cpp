#include "backend/commands/tickets.hpp"

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/ticket_assistant.hpp"
#include "backend/commands/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/ticket_dto/conversions.hpp"
#include "backend/ticket_dto/parsers.hpp"
#include "backend/ticket_dto/ticket_list.hpp"

namespace kavo::backend::commands {

namespace {

const domain::IssueActor kUser = domain::IssueActorUser{};

tdto::TicketDto ticket(const domain::Issue& issue) {
  return tdto::TicketDto::from_issue(issue, std::nullopt);
}

}  // namespace

constinit const Command<tdto::TicketCreateRequestDto, tdto::TicketDto> kTicketCreate{
    "ticket_create", Doors::Both,
    [](const BackendCore& core, tdto::TicketCreateRequestDto r) -> Out<tdto::TicketDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto input = KAVO_TRY(tdto::create_input(std::move(p), std::move(r), kUser));
      return ticket(KAVO_TRY(core.tickets->create_issue->execute(input)));
    }};

constinit const Command<tdto::TicketReadRequestDto, tdto::TicketDto> kTicketRead{
    "ticket_read", Doors::Both,
    [](const BackendCore& core, tdto::TicketReadRequestDto r) -> Out<tdto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      const auto issue = KAVO_TRY(core.tickets->read_issue->execute({p, ref}));
      std::optional<std::string> carnet;
      if (r.include_carnet.value_or(false))
        carnet = KAVO_TRY(core.tickets->read_issue_carnet->execute({p, ref})).text;
      return tdto::TicketDto::from_issue(issue, std::move(carnet));
    }};

constinit const Command<tdto::TicketListRequestDto, tdto::TicketListDto> kTicketList{
    "ticket_list", Doors::Both,
    [](const BackendCore& core, tdto::TicketListRequestDto r) -> Out<tdto::TicketListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      auto page = KAVO_TRY(tdto::TicketListPageInput::from_request(std::move(r)));
      auto rows = KAVO_TRY(core.tickets->list_issues->execute({p, page.filter}));
      tdto::sort_ticket_rows(rows, page.sort);
      return tdto::paginate(std::move(rows), page.limit, page.cursor, page.sort);
    }};

constinit const Command<tdto::TicketUpdateRequestDto, tdto::TicketDto> kTicketUpdate{
    "ticket_update", Doors::Both,
    [](const BackendCore& core, tdto::TicketUpdateRequestDto r) -> Out<tdto::TicketDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto input = KAVO_TRY(tdto::update_input(std::move(p), std::move(r), kUser));
      return ticket(KAVO_TRY(core.tickets->update_issue->execute(input)));
    }};

constinit const Command<tdto::TicketDeleteRequestDto, Nothing> kTicketDelete{
    "ticket_delete", Doors::Both,
    [](const BackendCore& core, tdto::TicketDeleteRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      KAVO_TRY(core.tickets->delete_issue->execute({p, ref}));
      return Nothing{};
    }};

constinit const Command<tdto::TicketReadRequestDto, tdto::TicketCarnetDto> kTicketReadCarnet{
    "ticket_read_carnet", Doors::Both,
    [](const BackendCore& core, tdto::TicketReadRequestDto r) -> Out<tdto::TicketCarnetDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      return tdto::TicketCarnetDto::from(
          KAVO_TRY(core.tickets->read_issue_carnet->execute({p, ref})));
    }};

constinit const Command<tdto::TicketUpdateCarnetRequestDto, tdto::TicketDto> kTicketUpdateCarnet{
    "ticket_update_carnet", Doors::Both,
    [](const BackendCore& core, tdto::TicketUpdateCarnetRequestDto r) -> Out<tdto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
      KAVO_TRY(core.tickets->update_issue_carnet->execute(
          {p, ref, std::move(r.carnet), version, kUser}));
      return ticket(KAVO_TRY(core.tickets->read_issue->execute({p, ref})));
    }};

constinit const Command<tdto::TicketAssignRequestDto, tdto::TicketDto> kTicketAssign{
    "ticket_assign", Doors::Both,
    [](const BackendCore& core, tdto::TicketAssignRequestDto r) -> Out<tdto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto agent = KAVO_TRY(tdto::parse_agent_id_dto(r.agent_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
      return ticket(KAVO_TRY(
          core.tickets->assign_issue_agent->execute({p, ref, agent, r.assigned, version, kUser})));
    }};

constinit const Command<tdto::TicketLinkCommandRequestDto, tdto::TicketDto> kTicketLink{
    "ticket_link", Doors::Both,
    [](const BackendCore& core, tdto::TicketLinkCommandRequestDto r) -> Out<tdto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      const auto target = KAVO_TRY(tdto::parse_ref_dto(r.target_ref));
      const auto kind = KAVO_TRY(tdto::parse_link_kind_dto(r.kind));
      const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
      return ticket(
          KAVO_TRY(core.tickets->link_issues->execute({p, ref, target, kind, version, kUser})));
    }};

constinit const Command<tdto::TicketUnlinkCommandRequestDto, tdto::TicketDto> kTicketUnlink{
    "ticket_unlink", Doors::Both,
    [](const BackendCore& core, tdto::TicketUnlinkCommandRequestDto r) -> Out<tdto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      const auto target = KAVO_TRY(tdto::parse_ref_dto(r.target_ref));
      std::optional<domain::IssueLinkKind> kind;
      if (r.kind) kind = KAVO_TRY(tdto::parse_link_kind_dto(*r.kind));
      const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
      return ticket(
          KAVO_TRY(core.tickets->unlink_issues->execute({p, ref, target, kind, version, kUser})));
    }};

constinit const Command<tdto::TicketSprintAssignRequestDto, tdto::TicketDto> kTicketAssignSprint{
    "ticket_assign_sprint", Doors::Both,
    [](const BackendCore& core, tdto::TicketSprintAssignRequestDto r) -> Out<tdto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
      const auto sprint = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
      const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
      return ticket(KAVO_TRY(
          core.tickets->assign_ticket_to_sprint->execute({p, ref, sprint, version, kUser})));
    }};

constinit const Command<tdto::TicketSprintUnassignRequestDto, tdto::TicketDto>
    kTicketUnassignSprint{
        "ticket_unassign_sprint", Doors::Both,
        [](const BackendCore& core,
           tdto::TicketSprintUnassignRequestDto r) -> Out<tdto::TicketDto> {
          const auto p = KAVO_TRY(named_project(core, r.project_id));
          const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
          const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
          return ticket(KAVO_TRY(
              core.tickets->unassign_ticket_from_sprint->execute({p, ref, version, kUser})));
        }};

constinit const Command<tdto::SprintListRequestDto, tdto::SprintListDto> kSprintList{
    "sprint_list", Doors::Both,
    [](const BackendCore& core, tdto::SprintListRequestDto r) -> Out<tdto::SprintListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return tdto::SprintListDto::from(KAVO_TRY(core.tickets->list_sprints->execute({p})));
    }};

constinit const Command<tdto::SprintCreateRequestDto, tdto::SprintDto> kSprintCreate{
    "sprint_create", Doors::Both,
    [](const BackendCore& core, tdto::SprintCreateRequestDto r) -> Out<tdto::SprintDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      std::optional<domain::SprintStatus> status;
      if (r.status) status = KAVO_TRY(tdto::parse_sprint_status_dto(*r.status));
      const auto made =
          KAVO_TRY(core.tickets->create_sprint->execute({p, std::move(r.name), status, kUser}));
      return tdto::SprintDto::from_sprint(made, 0);
    }};

constinit const Command<tdto::SprintRenameRequestDto, tdto::SprintDto> kSprintRename{
    "sprint_rename", Doors::Both,
    [](const BackendCore& core, tdto::SprintRenameRequestDto r) -> Out<tdto::SprintDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto id = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
      const auto version = KAVO_TRY(tdto::sprint_version_dto(r.expected_version));
      const auto renamed = KAVO_TRY(
          core.tickets->rename_sprint->execute({p, id, std::move(r.name), version, kUser}));
      const auto listed = KAVO_TRY(core.tickets->list_sprints->execute({p}));
      return tdto::SprintDto::from_sprint_listed(renamed, listed);
    }};

constinit const Command<tdto::SprintDeleteRequestDto, Nothing> kSprintDelete{
    "sprint_delete", Doors::Both,
    [](const BackendCore& core, tdto::SprintDeleteRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto id = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
      KAVO_TRY(core.tickets->delete_sprint->execute({p, id, kUser}));
      return Nothing{};
    }};

constinit const Command<tdto::SprintReorderRequestDto, tdto::SprintListDto> kSprintReorder{
    "sprint_reorder", Doors::Both,
    [](const BackendCore& core, tdto::SprintReorderRequestDto r) -> Out<tdto::SprintListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      auto ids = KAVO_TRY(tdto::ordered_sprint_ids(r.ordered_ids));
      KAVO_TRY(core.tickets->reorder_sprints->execute({p, std::move(ids), kUser}));
      return tdto::SprintListDto::from(KAVO_TRY(core.tickets->list_sprints->execute({p})));
    }};

constinit const Command<tdto::OpenTicketChatRequestDto, tdto::TicketChatDto> kOpenTicketChat{
    "open_ticket_chat", Doors::WindowOnly,
    [](const BackendCore& core, tdto::OpenTicketChatRequestDto r) -> Out<tdto::TicketChatDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.issue_ref));
      const auto profile = KAVO_TRY(tdto::parse_profile_id_dto(r.profile_id));
      const auto opened = KAVO_TRY(core.tickets->open_ticket_assistant->execute(p, ref, profile));
      return tdto::TicketChatDto{opened.session_id.to_string(), opened.requester,
                                 opened.issue_ref.to_string()};
    }};

constinit const Command<tdto::CloseTicketChatRequestDto, Nothing> kCloseTicketChat{
    "close_ticket_chat", Doors::WindowOnly,
    [](const BackendCore& core, tdto::CloseTicketChatRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.issue_ref));
      KAVO_TRY(core.tickets->close_ticket_assistant->execute(p, ref));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
