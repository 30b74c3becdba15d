// The remote door onto the commands defined once for both doors: a
// definition's handler reads its request record as every remote command
// does (from `args.request`, or `args` itself), refusing it with the remote
// door's text (a command without a request never looks at `args`), runs
// the definition over the core and writes its answer with sorted keys.
//
//   CommandEntry{"ticket_read", ArgForm::Record, "TicketReadRequestDto", true,
//                defined<backend::commands::kTicketRead>},
#pragma once

#include <type_traits>

#include "backend/commands/command.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handler.hpp"

namespace kavo::web_server {

template <const auto& command>
Outcome defined(const CommandArgs& args, const ServerCore& server) {
  using C = std::remove_cvref_t<decltype(command)>;
  using Request = typename C::Request;
  Request request;
  if constexpr (!std::is_same_v<Request, backend::commands::NoRequest>)
    request = KAVO_TRY(required_request<Request>(command.name, args));
  auto record = KAVO_TRY(command.body(core_of(server), std::move(request)));
  if constexpr (std::is_same_v<typename C::Answer, backend::commands::Nothing>)
    return answer_null();
  else
    return answer(record);
}

}  // namespace kavo::web_server
