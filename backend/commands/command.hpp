// One command as both doors serve it: its name, the record its request is
// read into, the record it answers, which doors serve it, and its body over
// the core's modules. A door reads the request once, its own way (its wire,
// its refusal texts), runs the body, and writes the answer its own way (the
// window in field order, the remote door with sorted keys); the command's
// work is written only in the body.
//
//   // tickets.hpp
//   extern const Command<TicketReadRequestDto, TicketDto> kTicketRead;
//   // tickets.cpp
//   constinit const Command<TicketReadRequestDto, TicketDto> kTicketRead{
//       "ticket_read", Doors::Both, [](const core::BackendCore& core, auto r) { ... }};
//   // a door
//   for_each_command([&](const auto& command) { if (served_by_window(command.doors)) ... });
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/dto/ids.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::backend::commands {

enum class Doors : std::uint8_t { Both, WindowOnly, RemoteOnly };

constexpr bool served_by_window(Doors d) { return d != Doors::RemoteOnly; }
constexpr bool served_remotely(Doors d) { return d != Doors::WindowOnly; }

// The answer of a command that answers nothing: both doors write `null`.
struct Nothing {};

// The request of a command that reads no argument.
struct NoRequest {};

// The request is the record under the `request` argument, required, or
// none (NoRequest).
template <class Req, class Ans>
struct Command {
  using Request = Req;
  using Answer = Ans;
  using Body = dto::DtoResult<Ans> (*)(const core::BackendCore& core, Req request);

  std::string_view name;
  Doors doors;
  Body body;
};

}  // namespace kavo::backend::commands
