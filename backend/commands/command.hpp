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
//
// A request read from loose named arguments rather than one record lists
// them, in the order the window's table decodes them:
//
//   struct GitLogRequest {
//     std::string project_id;
//     std::optional<std::uint64_t> limit;
//     static constexpr auto named_args() {
//       return std::tuple{named("projectId", &GitLogRequest::project_id),
//                         named("limit", &GitLogRequest::limit)};
//     }
//   };
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "backend/dto/ids.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::backend::commands {

using core::BackendCore;

// What a body gives back: its answer, or the error both doors report.
template <class T>
using Out = dto::DtoResult<T>;

enum class Doors : std::uint8_t { Both, WindowOnly, RemoteOnly };

constexpr bool served_by_window(Doors d) { return d != Doors::RemoteOnly; }
constexpr bool served_remotely(Doors d) { return d != Doors::WindowOnly; }

// The answer of a command that answers nothing: both doors write `null`.
struct Nothing {};

// The request of a command that reads no argument.
struct NoRequest {};

// One named argument of a request: its key on the wire and the member it
// fills. A direct one is read from the arguments themselves, never from
// the remote door's `args.request`, as the remote commands that read a
// top-level argument always have.
template <class Req, class M>
struct NamedArg {
  using Member = M;
  std::string_view key;
  M Req::* member;
  bool direct = false;
};

template <class Req, class M>
constexpr NamedArg<Req, M> named(std::string_view key, M Req::* member) {
  return {key, member};
}

template <class Req, class M>
constexpr NamedArg<Req, M> direct(std::string_view key, M Req::* member) {
  return {key, member, true};
}

template <class R>
concept NamedRequest = requires { std::tuple_size<decltype(R::named_args())>::value; };

// The request is the record under the `request` argument, required; the
// named arguments its type lists (NamedRequest); or none (NoRequest).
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
