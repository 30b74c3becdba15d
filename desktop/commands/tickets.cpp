// The tickets panel and its sprints: each command resolves the project the
// way the tickets module does (the project opened, its documents read and
// dropped), parses the rest of the request in the command's order, and
// runs one use case of the core as the user. The ticket chat opens and
// closes the ticket assistant.
#include "backend/core/modules/tickets.hpp"

#include "application/issues/usecases.hpp"
#include "application/project/open.hpp"
#include "application/sprints/usecases.hpp"
#include "application/ticket_assistant.hpp"
#include "backend/core/modules/projects.hpp"
#include "backend/ticket_dto/conversions.hpp"
#include "backend/ticket_dto/parsers.hpp"
#include "backend/ticket_dto/requests.hpp"
#include "backend/ticket_dto/responses.hpp"
#include "backend/ticket_dto/ticket_list.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"

namespace kavo::desktop::commands {

namespace {

namespace tdto = backend::ticket_dto;
namespace issues = application::issues;
namespace sprints = application::sprints;
using backend::core::ProjectsModule;
using backend::core::TicketsModule;

const domain::IssueActor kUser = domain::IssueActorUser{};

dto::DtoResult<domain::Project> open_project(const ProjectsModule& projects,
                                             std::string_view project_id) {
  const domain::ProjectId id = KAVO_TRY(dto::parse_project_id(project_id));
  return KAVO_TRY(projects.open_project->execute(id)).project;
}

BodyResult ticket(const domain::Issue& issue) {
  return answer(tdto::TicketDto::from_issue(issue, std::nullopt));
}

void register_ticket_bodies(ipc::Router& router, std::shared_ptr<TicketsModule> tickets,
                            std::shared_ptr<ProjectsModule> projects) {
  router.set_body("ticket_read", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketReadRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto issue = KAVO_TRY(tickets->read_issue->execute({p, ref}));
    std::optional<std::string> carnet;
    if (r.include_carnet.value_or(false))
      carnet = KAVO_TRY(tickets->read_issue_carnet->execute({p, ref})).text;
    return answer(tdto::TicketDto::from_issue(issue, std::move(carnet)));
  });
  router.set_body("ticket_read_carnet", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketReadRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    return answer(
        tdto::TicketCarnetDto::from(KAVO_TRY(tickets->read_issue_carnet->execute({p, ref}))));
  });
  router.set_body("ticket_list", [tickets, projects](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<tdto::TicketListRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    auto page = KAVO_TRY(tdto::TicketListPageInput::from_request(std::move(r)));
    auto rows = KAVO_TRY(tickets->list_issues->execute({p, page.filter}));
    tdto::sort_ticket_rows(rows, page.sort);
    return answer(KAVO_TRY(tdto::paginate(std::move(rows), page.limit, page.cursor, page.sort)));
  });
  router.set_body("ticket_create", [tickets, projects](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<tdto::TicketCreateRequestDto>(call, 0));
    auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto input = KAVO_TRY(tdto::create_input(std::move(p), std::move(r), kUser));
    return ticket(KAVO_TRY(tickets->create_issue->execute(input)));
  });
  router.set_body("ticket_update", [tickets, projects](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<tdto::TicketUpdateRequestDto>(call, 0));
    auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto input = KAVO_TRY(tdto::update_input(std::move(p), std::move(r), kUser));
    return ticket(KAVO_TRY(tickets->update_issue->execute(input)));
  });
  router.set_body("ticket_delete", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketDeleteRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    KAVO_TRY(tickets->delete_issue->execute({p, ref}));
    return answer_null();
  });
  router.set_body("ticket_link", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketLinkCommandRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto target = KAVO_TRY(tdto::parse_ref_dto(r.target_ref));
    const auto kind = KAVO_TRY(tdto::parse_link_kind_dto(r.kind));
    const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
    return ticket(KAVO_TRY(tickets->link_issues->execute({p, ref, target, kind, version, kUser})));
  });
  router.set_body("ticket_unlink", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketUnlinkCommandRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto target = KAVO_TRY(tdto::parse_ref_dto(r.target_ref));
    std::optional<domain::IssueLinkKind> kind;
    if (r.kind) kind = KAVO_TRY(tdto::parse_link_kind_dto(*r.kind));
    const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
    return ticket(
        KAVO_TRY(tickets->unlink_issues->execute({p, ref, target, kind, version, kUser})));
  });
  router.set_body("ticket_assign", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketAssignRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto agent = KAVO_TRY(tdto::parse_agent_id_dto(r.agent_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
    return ticket(KAVO_TRY(
        tickets->assign_issue_agent->execute({p, ref, agent, r.assigned, version, kUser})));
  });
  router.set_body("ticket_assign_sprint", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketSprintAssignRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto sprint = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
    const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
    return ticket(
        KAVO_TRY(tickets->assign_ticket_to_sprint->execute({p, ref, sprint, version, kUser})));
  });
  router.set_body("ticket_unassign_sprint", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::TicketSprintUnassignRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
    return ticket(
        KAVO_TRY(tickets->unassign_ticket_from_sprint->execute({p, ref, version, kUser})));
  });
  // The notebook is written, then the ticket read back at its new version;
  // a failing read-back fails the command though the notebook was written.
  router.set_body("ticket_update_carnet", [tickets, projects](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<tdto::TicketUpdateCarnetRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.ref));
    const auto version = KAVO_TRY(tdto::version_dto(r.expected_version));
    KAVO_TRY(tickets->update_issue_carnet->execute({p, ref, std::move(r.carnet), version, kUser}));
    return ticket(KAVO_TRY(tickets->read_issue->execute({p, ref})));
  });

  router.set_body("open_ticket_chat", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::OpenTicketChatRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.issue_ref));
    const auto profile = KAVO_TRY(tdto::parse_profile_id_dto(r.profile_id));
    const auto opened = KAVO_TRY(tickets->open_ticket_assistant->execute(p, ref, profile));
    return answer(tdto::TicketChatDto{opened.session_id.to_string(), opened.requester,
                                      opened.issue_ref.to_string()});
  });
  router.set_body("close_ticket_chat", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::CloseTicketChatRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto ref = KAVO_TRY(tdto::parse_ref_dto(r.issue_ref));
    KAVO_TRY(tickets->close_ticket_assistant->execute(p, ref));
    return answer_null();
  });
}

dto::DtoResult<tdto::SprintListDto> sprint_list(const TicketsModule& tickets,
                                                const domain::Project& p) {
  const auto entries = KAVO_TRY(tickets.list_sprints->execute({p}));
  return tdto::SprintListDto::from(entries);
}

void register_sprint_bodies(ipc::Router& router, std::shared_ptr<TicketsModule> tickets,
                            std::shared_ptr<ProjectsModule> projects) {
  router.set_body("sprint_list", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::SprintListRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    return answer(KAVO_TRY(sprint_list(*tickets, p)));
  });
  router.set_body("sprint_create", [tickets, projects](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<tdto::SprintCreateRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    std::optional<domain::SprintStatus> status;
    if (r.status) status = KAVO_TRY(tdto::parse_sprint_status_dto(*r.status));
    const auto made =
        KAVO_TRY(tickets->create_sprint->execute({p, std::move(r.name), status, kUser}));
    return answer(tdto::SprintDto::from_sprint(made, 0));
  });
  // Answers the sprint's tickets as the list counts them.
  router.set_body("sprint_rename", [tickets, projects](Call& call) -> BodyResult {
    auto r = KAVO_TRY(record_arg<tdto::SprintRenameRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto id = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
    const auto version = KAVO_TRY(tdto::sprint_version_dto(r.expected_version));
    const auto renamed =
        KAVO_TRY(tickets->rename_sprint->execute({p, id, std::move(r.name), version, kUser}));
    const auto entries = KAVO_TRY(tickets->list_sprints->execute({p}));
    return answer(tdto::SprintDto::from_sprint_listed(renamed, entries));
  });
  router.set_body("sprint_delete", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::SprintDeleteRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    const auto id = KAVO_TRY(tdto::parse_sprint_id_dto(r.sprint_id));
    KAVO_TRY(tickets->delete_sprint->execute({p, id, kUser}));
    return answer_null();
  });
  router.set_body("sprint_reorder", [tickets, projects](Call& call) -> BodyResult {
    const auto r = KAVO_TRY(record_arg<tdto::SprintReorderRequestDto>(call, 0));
    const auto p = KAVO_TRY(open_project(*projects, r.project_id));
    auto ids = KAVO_TRY(tdto::ordered_sprint_ids(r.ordered_ids));
    KAVO_TRY(tickets->reorder_sprints->execute({p, std::move(ids), kUser}));
    const auto again = KAVO_TRY(open_project(*projects, p.id.to_string()));
    return answer(KAVO_TRY(sprint_list(*tickets, again)));
  });
}

}  // namespace

void register_ticket_and_sprint_bodies(ipc::Router& router, const Workspace& ws) {
  register_ticket_bodies(router, ws.tickets, ws.projects);
  register_sprint_bodies(router, ws.tickets, ws.projects);
}

}  // namespace kavo::desktop::commands
