// The tickets panel's commands and its sprints, as the user: each resolves
// the project its request names before it parses any other field, then
// runs one use case of the tickets module. The ticket chat (the ticket
// assistant's session) is the window's alone.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/ticket_dto/requests.hpp"
#include "backend/ticket_dto/responses.hpp"

namespace kavo::backend::commands {

namespace tdto = ticket_dto;

extern const Command<tdto::TicketCreateRequestDto, tdto::TicketDto> kTicketCreate;
extern const Command<tdto::TicketReadRequestDto, tdto::TicketDto> kTicketRead;
extern const Command<tdto::TicketListRequestDto, tdto::TicketListDto> kTicketList;
extern const Command<tdto::TicketUpdateRequestDto, tdto::TicketDto> kTicketUpdate;
extern const Command<tdto::TicketDeleteRequestDto, Nothing> kTicketDelete;
extern const Command<tdto::TicketReadRequestDto, tdto::TicketCarnetDto> kTicketReadCarnet;
// The notebook is written, then the ticket read back at its new version; a
// failing read-back fails the command though the notebook was written.
extern const Command<tdto::TicketUpdateCarnetRequestDto, tdto::TicketDto> kTicketUpdateCarnet;
extern const Command<tdto::TicketAssignRequestDto, tdto::TicketDto> kTicketAssign;
extern const Command<tdto::TicketLinkCommandRequestDto, tdto::TicketDto> kTicketLink;
extern const Command<tdto::TicketUnlinkCommandRequestDto, tdto::TicketDto> kTicketUnlink;
extern const Command<tdto::TicketSprintAssignRequestDto, tdto::TicketDto> kTicketAssignSprint;
extern const Command<tdto::TicketSprintUnassignRequestDto, tdto::TicketDto> kTicketUnassignSprint;

extern const Command<tdto::SprintListRequestDto, tdto::SprintListDto> kSprintList;
extern const Command<tdto::SprintCreateRequestDto, tdto::SprintDto> kSprintCreate;
// Answers the sprint with its tickets as the list counts them.
extern const Command<tdto::SprintRenameRequestDto, tdto::SprintDto> kSprintRename;
extern const Command<tdto::SprintDeleteRequestDto, Nothing> kSprintDelete;
// Answers the sprints in their new order.
extern const Command<tdto::SprintReorderRequestDto, tdto::SprintListDto> kSprintReorder;

extern const Command<tdto::OpenTicketChatRequestDto, tdto::TicketChatDto> kOpenTicketChat;
extern const Command<tdto::CloseTicketChatRequestDto, Nothing> kCloseTicketChat;

template <class F>
void for_each_ticket_command(F&& f) {
  f(kTicketCreate);
  f(kTicketRead);
  f(kTicketList);
  f(kTicketUpdate);
  f(kTicketDelete);
  f(kTicketReadCarnet);
  f(kTicketUpdateCarnet);
  f(kTicketAssign);
  f(kTicketLink);
  f(kTicketUnlink);
  f(kTicketAssignSprint);
  f(kTicketUnassignSprint);
  f(kSprintList);
  f(kSprintCreate);
  f(kSprintRename);
  f(kSprintDelete);
  f(kSprintReorder);
  f(kOpenTicketChat);
  f(kCloseTicketChat);
}

}  // namespace kavo::backend::commands
