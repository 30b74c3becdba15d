#include "desktop/commands/defined.hpp"

#include <array>
#include <tuple>
#include <type_traits>

#include "backend/commands/registry.hpp"
#include "base/invariant.hpp"
#include "json/json.hpp"

namespace kavo::desktop::commands {

namespace {

namespace defs = backend::commands;

template <class R>
Result<std::any, std::string> read_request(const json::Value& tree) {
  auto r = json::read_tree<R>(tree);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::any(std::move(*r));
}

template <class A>
ipc::BodyResult write(const A& answer) {
  if constexpr (std::is_same_v<A, defs::Nothing>)
    return std::string("null");
  else
    return json::write_compact(answer);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One decoded argument into the member it fills; the router checked its
// kind by the table, so a mismatch is the definition's fault.
template <class M>
void fill(M& member, ipc::ArgValue& value) {
  if constexpr (IsOptional<M>::value) {
    if (std::holds_alternative<std::monostate>(value)) return;
    typename M::value_type inner{};
    fill(inner, value);
    member = std::move(inner);
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::uint64_t> ||
                       std::is_same_v<M, std::int64_t> || std::is_same_v<M, bool>) {
    auto* v = std::get_if<M>(&value);
    KAVO_INVARIANT(v != nullptr, "a named argument decoded as another kind");
    member = std::move(*v);
  } else {
    auto* tree = std::get_if<json::Value>(&value);
    KAVO_INVARIANT(tree != nullptr, "a named argument decoded as another kind");
    auto read = json::read_tree<M>(*tree);
    KAVO_INVARIANT(read.has_value(), "a named argument the router checked failed its reading");
    member = std::move(*read);
  }
}

template <class Request>
Request named_request(ipc::Call& call) {
  Request request;
  std::apply(
      [&](const auto&... arg) {
        std::size_t i = 0;
        (fill(request.*(arg.member), call.args[i++]), ...);
      },
      Request::named_args());
  return request;
}

// The table decodes the arguments in the order the definition fills them.
template <class Request>
void check_named(std::string_view name) {
  const ipc::CommandSpec* spec = ipc::find_command(name);
  KAVO_INVARIANT(spec != nullptr, "a defined command outside the window's table");
  const auto keys = std::apply(
      [](const auto&... arg) { return std::array<std::string_view, sizeof...(arg)>{arg.key...}; },
      Request::named_args());
  bool same = spec->args.size() == keys.size();
  for (std::size_t i = 0; same && i < keys.size(); ++i) same = spec->args[i].key == keys[i];
  KAVO_INVARIANT(same, "a defined command's named arguments differ from the table's");
}

template <class C>
void serve(ipc::Router& router, const C& command,
           std::shared_ptr<const backend::core::BackendCore> core) {
  using Request = typename C::Request;
  if constexpr (std::is_same_v<Request, defs::NoRequest>) {
    router.set_body(command.name, [&command, core](ipc::Call&) -> ipc::BodyResult {
      return write(KAVO_TRY(command.body(*core, defs::NoRequest{})));
    });
  } else if constexpr (defs::NamedRequest<Request>) {
    check_named<Request>(command.name);
    router.set_body(command.name, [&command, core](ipc::Call& call) -> ipc::BodyResult {
      return write(KAVO_TRY(command.body(*core, named_request<Request>(call))));
    });
  } else {
    router.set_body(
        command.name,
        [&command, core](ipc::Call& call) -> ipc::BodyResult {
          for (ipc::ArgValue& arg : call.args)
            if (auto* record = std::get_if<std::any>(&arg))
              return write(
                  KAVO_TRY(command.body(*core, std::any_cast<Request>(std::move(*record)))));
          return std::unexpected(backend::dto::ErrorDto::invalid("missing request"));
        },
        &read_request<Request>);
  }
}

}  // namespace

void register_defined_bodies(ipc::Router& router,
                             std::shared_ptr<const backend::core::BackendCore> core) {
  defs::for_each_command([&](const auto& command) {
    if (defs::served_by_window(command.doors)) serve(router, command, core);
  });
}

}  // namespace kavo::desktop::commands
