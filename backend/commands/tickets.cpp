#include "backend/commands/tickets.hpp"

#include "application/issues/usecases.hpp"
#include "application/sprints/usecases.hpp"
#include "application/ticket_assistant.hpp"
#include "backend/commands/project.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/tickets.hpp"
#include "backend/dto/ticket_conversion.hpp"
#include "backend/dto/ticket_list.hpp"
#include "backend/dto/ticket_parsers.hpp"

namespace kavo::backend::commands {

namespace {

const domain::IssueActor kUser = domain::IssueActorUser{};

dto::TicketDto ticket(const domain::Issue& issue) {
  return dto::TicketDto::from_issue(issue, std::nullopt);
}

}  // namespace

constinit const Command<dto::TicketCreateRequestDto, dto::TicketDto> kTicketCreate{
    "ticket_create", Doors::Both,
    [](const BackendCore& core, dto::TicketCreateRequestDto r) -> Out<dto::TicketDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto input = KAVO_TRY(dto::create_input(std::move(p), std::move(r), kUser));
      return ticket(KAVO_TRY(core.tickets->create_issue->execute(input)));
    }};

constinit const Command<dto::TicketReadRequestDto, dto::TicketDto> kTicketRead{
    "ticket_read", Doors::Both,
    [](const BackendCore& core, dto::TicketReadRequestDto r) -> Out<dto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      const auto issue = KAVO_TRY(core.tickets->read_issue->execute({p, ref}));
      std::optional<std::string> carnet;
      if (r.include_carnet.value_or(false))
        carnet = KAVO_TRY(core.tickets->read_issue_carnet->execute({p, ref})).text;
      return dto::TicketDto::from_issue(issue, std::move(carnet));
    }};

constinit const Command<dto::TicketListRequestDto, dto::TicketListDto> kTicketList{
    "ticket_list", Doors::Both,
    [](const BackendCore& core, dto::TicketListRequestDto r) -> Out<dto::TicketListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      auto page = KAVO_TRY(dto::TicketListPageInput::from_request(std::move(r)));
      auto rows = KAVO_TRY(core.tickets->list_issues->execute({p, page.filter}));
      dto::sort_ticket_rows(rows, page.sort);
      return dto::paginate(std::move(rows), page.limit, page.cursor, page.sort);
    }};

constinit const Command<dto::TicketUpdateRequestDto, dto::TicketDto> kTicketUpdate{
    "ticket_update", Doors::Both,
    [](const BackendCore& core, dto::TicketUpdateRequestDto r) -> Out<dto::TicketDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto input = KAVO_TRY(dto::update_input(std::move(p), std::move(r), kUser));
      return ticket(KAVO_TRY(core.tickets->update_issue->execute(input)));
    }};

constinit const Command<dto::TicketDeleteRequestDto, Nothing> kTicketDelete{
    "ticket_delete", Doors::Both,
    [](const BackendCore& core, dto::TicketDeleteRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      KAVO_TRY(core.tickets->delete_issue->execute({p, ref}));
      return Nothing{};
    }};

constinit const Command<dto::TicketReadRequestDto, dto::TicketCarnetDto> kTicketReadCarnet{
    "ticket_read_carnet", Doors::Both,
    [](const BackendCore& core, dto::TicketReadRequestDto r) -> Out<dto::TicketCarnetDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      return dto::TicketCarnetDto::from(
          KAVO_TRY(core.tickets->read_issue_carnet->execute({p, ref})));
    }};

constinit const Command<dto::TicketUpdateCarnetRequestDto, dto::TicketDto> kTicketUpdateCarnet{
    "ticket_update_carnet", Doors::Both,
    [](const BackendCore& core, dto::TicketUpdateCarnetRequestDto r) -> Out<dto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      const auto version = KAVO_TRY(dto::version_dto(r.expected_version));
      KAVO_TRY(core.tickets->update_issue_carnet->execute(
          {p, ref, std::move(r.carnet), version, kUser}));
      return ticket(KAVO_TRY(core.tickets->read_issue->execute({p, ref})));
    }};

constinit const Command<dto::TicketAssignRequestDto, dto::TicketDto> kTicketAssign{
    "ticket_assign", Doors::Both,
    [](const BackendCore& core, dto::TicketAssignRequestDto r) -> Out<dto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto agent = KAVO_TRY(dto::parse_agent_id_dto(r.agent_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      const auto version = KAVO_TRY(dto::version_dto(r.expected_version));
      return ticket(KAVO_TRY(
          core.tickets->assign_issue_agent->execute({p, ref, agent, r.assigned, version, kUser})));
    }};

constinit const Command<dto::TicketLinkCommandRequestDto, dto::TicketDto> kTicketLink{
    "ticket_link", Doors::Both,
    [](const BackendCore& core, dto::TicketLinkCommandRequestDto r) -> Out<dto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      const auto target = KAVO_TRY(dto::parse_ref_dto(r.target_ref));
      const auto kind = KAVO_TRY(dto::parse_link_kind_dto(r.kind));
      const auto version = KAVO_TRY(dto::version_dto(r.expected_version));
      return ticket(
          KAVO_TRY(core.tickets->link_issues->execute({p, ref, target, kind, version, kUser})));
    }};

constinit const Command<dto::TicketUnlinkCommandRequestDto, dto::TicketDto> kTicketUnlink{
    "ticket_unlink", Doors::Both,
    [](const BackendCore& core, dto::TicketUnlinkCommandRequestDto r) -> Out<dto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      const auto target = KAVO_TRY(dto::parse_ref_dto(r.target_ref));
      std::optional<domain::IssueLinkKind> kind;
      if (r.kind) kind = KAVO_TRY(dto::parse_link_kind_dto(*r.kind));
      const auto version = KAVO_TRY(dto::version_dto(r.expected_version));
      return ticket(
          KAVO_TRY(core.tickets->unlink_issues->execute({p, ref, target, kind, version, kUser})));
    }};

constinit const Command<dto::TicketSprintAssignRequestDto, dto::TicketDto> kTicketAssignSprint{
    "ticket_assign_sprint", Doors::Both,
    [](const BackendCore& core, dto::TicketSprintAssignRequestDto r) -> Out<dto::TicketDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
      const auto sprint = KAVO_TRY(dto::parse_sprint_id_dto(r.sprint_id));
      const auto version = KAVO_TRY(dto::version_dto(r.expected_version));
      return ticket(KAVO_TRY(
          core.tickets->assign_ticket_to_sprint->execute({p, ref, sprint, version, kUser})));
    }};

constinit const Command<dto::TicketSprintUnassignRequestDto, dto::TicketDto>
    kTicketUnassignSprint{
        "ticket_unassign_sprint", Doors::Both,
        [](const BackendCore& core,
           dto::TicketSprintUnassignRequestDto r) -> Out<dto::TicketDto> {
          const auto p = KAVO_TRY(named_project(core, r.project_id));
          const auto ref = KAVO_TRY(dto::parse_ref_dto(r.ref));
          const auto version = KAVO_TRY(dto::version_dto(r.expected_version));
          return ticket(KAVO_TRY(
              core.tickets->unassign_ticket_from_sprint->execute({p, ref, version, kUser})));
        }};

constinit const Command<dto::SprintListRequestDto, dto::SprintListDto> kSprintList{
    "sprint_list", Doors::Both,
    [](const BackendCore& core, dto::SprintListRequestDto r) -> Out<dto::SprintListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::SprintListDto::from(KAVO_TRY(core.tickets->list_sprints->execute({p})));
    }};

constinit const Command<dto::SprintCreateRequestDto, dto::SprintDto> kSprintCreate{
    "sprint_create", Doors::Both,
    [](const BackendCore& core, dto::SprintCreateRequestDto r) -> Out<dto::SprintDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      std::optional<domain::SprintStatus> status;
      if (r.status) status = KAVO_TRY(dto::parse_sprint_status_dto(*r.status));
      const auto made =
          KAVO_TRY(core.tickets->create_sprint->execute({p, std::move(r.name), status, kUser}));
      return dto::SprintDto::from_sprint(made, 0);
    }};

constinit const Command<dto::SprintRenameRequestDto, dto::SprintDto> kSprintRename{
    "sprint_rename", Doors::Both,
    [](const BackendCore& core, dto::SprintRenameRequestDto r) -> Out<dto::SprintDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto id = KAVO_TRY(dto::parse_sprint_id_dto(r.sprint_id));
      const auto version = KAVO_TRY(dto::sprint_version_dto(r.expected_version));
      const auto renamed = KAVO_TRY(
          core.tickets->rename_sprint->execute({p, id, std::move(r.name), version, kUser}));
      const auto listed = KAVO_TRY(core.tickets->list_sprints->execute({p}));
      return dto::SprintDto::from_sprint_listed(renamed, listed);
    }};

constinit const Command<dto::SprintDeleteRequestDto, Nothing> kSprintDelete{
    "sprint_delete", Doors::Both,
    [](const BackendCore& core, dto::SprintDeleteRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto id = KAVO_TRY(dto::parse_sprint_id_dto(r.sprint_id));
      KAVO_TRY(core.tickets->delete_sprint->execute({p, id, kUser}));
      return Nothing{};
    }};

constinit const Command<dto::SprintReorderRequestDto, dto::SprintListDto> kSprintReorder{
    "sprint_reorder", Doors::Both,
    [](const BackendCore& core, dto::SprintReorderRequestDto r) -> Out<dto::SprintListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      auto ids = KAVO_TRY(dto::ordered_sprint_ids(r.ordered_ids));
      KAVO_TRY(core.tickets->reorder_sprints->execute({p, std::move(ids), kUser}));
      return dto::SprintListDto::from(KAVO_TRY(core.tickets->list_sprints->execute({p})));
    }};

constinit const Command<dto::OpenTicketChatRequestDto, dto::TicketChatDto> kOpenTicketChat{
    "open_ticket_chat", Doors::WindowOnly,
    [](const BackendCore& core, dto::OpenTicketChatRequestDto r) -> Out<dto::TicketChatDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.issue_ref));
      const auto profile = KAVO_TRY(dto::parse_profile_id_dto(r.profile_id));
      const auto opened = KAVO_TRY(core.tickets->open_ticket_assistant->execute(p, ref, profile));
      return dto::TicketChatDto{opened.session_id.to_string(), opened.requester,
                                 opened.issue_ref.to_string()};
    }};

constinit const Command<dto::CloseTicketChatRequestDto, Nothing> kCloseTicketChat{
    "close_ticket_chat", Doors::WindowOnly,
    [](const BackendCore& core, dto::CloseTicketChatRequestDto r) -> Out<Nothing> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      const auto ref = KAVO_TRY(dto::parse_ref_dto(r.issue_ref));
      std::optional<domain::SessionId> session;
      if (r.session_id) session = KAVO_TRY(dto::parse_session_id(*r.session_id));
      KAVO_TRY(core.tickets->close_ticket_assistant->execute(p, ref, session));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
