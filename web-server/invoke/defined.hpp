// The remote door onto the commands defined once for both doors: a
// definition's handler reads its request record as every remote command
// does (from `args.request`, or `args` itself), refusing it with the remote
// door's text (a command without a request never looks at `args`), runs
// the definition over the core and writes its answer with sorted keys.
//
//   run_definition(backend::commands::kTicketRead, args, server);
//   defined<backend::commands::kTicketRead>(args, server);   // as a Handler
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "base/invariant.hpp"
#include "domain/agent/skill.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handler.hpp"

namespace kavo::web_server {

namespace detail {

// The member types the remote door reads a named argument into.
template <class M>
inline constexpr bool kRemoteNamed =
    std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>> ||
    std::is_same_v<M, std::optional<std::uint64_t>> || std::is_same_v<M, domain::SkillScope>;

// One named argument, read as the remote door reads its loose arguments:
// a required text refused with "{command} requires args.{key}", an
// optional number left out when it is anything but a non-negative integer,
// a skill scope (always under `scope`) refused as its reader words it; a
// direct one only from `args` itself, an optional text left out when it is
// no text.
template <class M>
ArgResult<M> named_arg(const CommandArgs& args, std::string_view key, bool direct,
                       std::string_view command) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (!direct) return std::string(KAVO_TRY(string_arg(args, key, command)));
    const auto text = direct_text(args, key);
    if (!text)
      return std::unexpected(backend::dto::ErrorDto::invalid(std::string(command) + " requires args." +
                                                             std::string(key)));
    return std::string(*text);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    KAVO_INVARIANT(direct, "an optional text is read only as a direct argument");
    const auto text = direct_text(args, key);
    return !text ? M() : M(*text);
  } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) {
    return usize_arg(args, key);
  } else if constexpr (std::is_same_v<M, domain::SkillScope>) {
    return skill_scope_arg(args, command);
  } else {
    static_assert(sizeof(M) == 0, "no remote reading for this named argument's type");
  }
}

// When a later argument is refused, the project the request names is
// opened first: the remote door refuses an unknown project before the rest
// of the arguments.
template <class Request>
ArgResult<Request> named_request(const CommandArgs& args, std::string_view command,
                                 const backend::core::BackendCore& core) {
  Request request;
  std::optional<backend::dto::ErrorDto> refused;
  bool project_read = false;
  std::apply(
      [&](const auto&... arg) {
        // In order, stopping at the first refusal.
        (([&] {
           if (refused) return;
           using M = typename std::remove_cvref_t<decltype(arg)>::Member;
           auto value = named_arg<M>(args, arg.key, arg.direct, command);
           if (value) {
             request.*(arg.member) = std::move(*value);
             project_read = project_read || arg.key == "projectId";
           } else {
             refused = std::move(value.error());
           }
         }()),
         ...);
      },
      Request::named_args());
  if (refused) {
    if constexpr (requires(Request & r) { r.project_id; })
      if (project_read) KAVO_TRY(backend::commands::named_project(core, request.project_id));
    return std::unexpected(std::move(*refused));
  }
  return request;
}

}  // namespace detail

// Whether the remote door can read the request: a record, none, or named
// arguments of the types above.
template <class Request>
constexpr bool remotely_readable() {
  if constexpr (backend::commands::NamedRequest<Request>)
    return std::apply(
        [](const auto&... arg) {
          return (detail::kRemoteNamed<typename std::remove_cvref_t<decltype(arg)>::Member> &&
                  ...);
        },
        Request::named_args());
  else
    return true;
}

template <class C>
Outcome run_definition(const C& command, const CommandArgs& args, const ServerCore& server) {
  using Request = typename C::Request;
  Request request;
  if constexpr (backend::commands::NamedRequest<Request>)
    request = KAVO_TRY(detail::named_request<Request>(args, command.name, core_of(server)));
  else if constexpr (!std::is_same_v<Request, backend::commands::NoRequest>)
    request = KAVO_TRY(required_request<Request>(command.name, args));
  auto record = KAVO_TRY(command.body(core_of(server), std::move(request)));
  if constexpr (std::is_same_v<typename C::Answer, backend::commands::Nothing>)
    return answer_null();
  else
    return answer(record);
}

template <const auto& command>
Outcome defined(const CommandArgs& args, const ServerCore& server) {
  return run_definition(command, args, server);
}

}  // namespace kavo::web_server
