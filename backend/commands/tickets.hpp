// The tickets panel's commands and its sprints, as the user: each resolves
// the project its request names before it parses any other field, then
// runs one use case of the tickets module. The ticket chat (the ticket
// assistant's session) is the window's alone.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/ticket_requests.hpp"
#include "backend/dto/tickets.hpp"

namespace kavo::backend::commands {

extern const Command<dto::TicketCreateRequestDto, dto::TicketDto> kTicketCreate;
extern const Command<dto::TicketReadRequestDto, dto::TicketDto> kTicketRead;
extern const Command<dto::TicketListRequestDto, dto::TicketListDto> kTicketList;
extern const Command<dto::TicketUpdateRequestDto, dto::TicketDto> kTicketUpdate;
extern const Command<dto::TicketDeleteRequestDto, Nothing> kTicketDelete;
extern const Command<dto::TicketReadRequestDto, dto::TicketCarnetDto> kTicketReadCarnet;
// The notebook is written, then the ticket read back at its new version; a
// failing read-back fails the command though the notebook was written.
extern const Command<dto::TicketUpdateCarnetRequestDto, dto::TicketDto> kTicketUpdateCarnet;
extern const Command<dto::TicketAssignRequestDto, dto::TicketDto> kTicketAssign;
extern const Command<dto::TicketLinkCommandRequestDto, dto::TicketDto> kTicketLink;
extern const Command<dto::TicketUnlinkCommandRequestDto, dto::TicketDto> kTicketUnlink;
extern const Command<dto::TicketSprintAssignRequestDto, dto::TicketDto> kTicketAssignSprint;
extern const Command<dto::TicketSprintUnassignRequestDto, dto::TicketDto> kTicketUnassignSprint;

extern const Command<dto::SprintListRequestDto, dto::SprintListDto> kSprintList;
extern const Command<dto::SprintCreateRequestDto, dto::SprintDto> kSprintCreate;
// Answers the sprint with its tickets as the list counts them.
extern const Command<dto::SprintRenameRequestDto, dto::SprintDto> kSprintRename;
extern const Command<dto::SprintDeleteRequestDto, Nothing> kSprintDelete;
// Answers the sprints in their new order.
extern const Command<dto::SprintReorderRequestDto, dto::SprintListDto> kSprintReorder;

extern const Command<dto::OpenTicketChatRequestDto, dto::TicketChatDto> kOpenTicketChat;
extern const Command<dto::CloseTicketChatRequestDto, Nothing> kCloseTicketChat;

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
