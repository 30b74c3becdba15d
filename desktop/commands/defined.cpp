#include "desktop/commands/defined.hpp"

#include <tuple>
#include <type_traits>

#include "backend/commands/registry.hpp"
#include "base/invariant.hpp"
#include "json/json.hpp"

namespace kavo::desktop::commands {

namespace {

namespace defs = backend::commands;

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

// The window's argument for a named one, by the member it fills. The
// window has always required a limit the remote door lets callers leave
// out.
template <class M>
ipc::ArgSpec named_spec(std::string_view key) {
  if constexpr (std::is_same_v<M, std::string>)
    return ipc::text(key);
  else if constexpr (std::is_same_v<M, std::optional<std::string>>)
    return ipc::optional_text(key);
  else if constexpr (std::is_same_v<M, std::uint64_t> ||
                     std::is_same_v<M, std::optional<std::uint64_t>>)
    return ipc::unsigned_integer(key);
  else if constexpr (std::is_same_v<M, std::int64_t>)
    return ipc::integer(key);
  else if constexpr (std::is_same_v<M, bool>)
    return ipc::boolean(key);
  else if constexpr (std::is_same_v<M, domain::SkillScope>)
    return ipc::read_as<ipc::ArgKind::SkillScope, M>(key);
  else if constexpr (std::is_same_v<M, backend::dto::LayoutOperationDto>)
    return ipc::read_as<ipc::ArgKind::LayoutOperation, M>(key);
  else
    static_assert(sizeof(M) == 0, "no window argument for this named argument's type");
}

// The window's row of a definition: no argument, the `request` record, or
// the named arguments in the order the definition lists them.
template <class C>
ipc::CommandSpec row_of(const C& command) {
  using Request = typename C::Request;
  ipc::CommandSpec row{command.name, {}, ipc::Mode::Async};
  if constexpr (defs::NamedRequest<Request>) {
    std::apply(
        [&](const auto&... arg) {
          (row.args.push_back(
               named_spec<typename std::remove_cvref_t<decltype(arg)>::Member>(arg.key)),
           ...);
        },
        Request::named_args());
  } else if constexpr (!std::is_same_v<Request, defs::NoRequest>) {
    row.args.push_back(ipc::record<Request>("request"));
  }
  return row;
}

// One decoded argument into the member it fills; the router decoded it by
// the row derived from the same member, so a mismatch is a broken
// invariant.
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
    auto* record = std::get_if<ipc::RecordArg>(&value);
    M* read = record != nullptr ? record->get<M>() : nullptr;
    KAVO_INVARIANT(read != nullptr, "a named argument decoded as another kind");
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

template <class C>
ipc::BodyResult run_defined(const void* definition, const backend::core::BackendCore& core,
                            ipc::Call& call) {
  const C& command = *static_cast<const C*>(definition);
  using Request = typename C::Request;
  if constexpr (std::is_same_v<Request, defs::NoRequest>) {
    return write(KAVO_TRY(command.body(core, defs::NoRequest{})));
  } else if constexpr (defs::NamedRequest<Request>) {
    return write(KAVO_TRY(command.body(core, named_request<Request>(call))));
  } else {
    auto* record = std::get_if<ipc::RecordArg>(&call.args.at(0));
    Request* request = record != nullptr ? record->get<Request>() : nullptr;
    KAVO_INVARIANT(request != nullptr, "a defined command's request decoded as another record");
    return write(KAVO_TRY(command.body(core, std::move(*request))));
  }
}

// Every definition's body is this one type, so the router's table holds
// one kind of std::function rather than one per command.
struct DefinedBody {
  ipc::BodyResult (*run)(const void*, const backend::core::BackendCore&, ipc::Call&);
  const void* definition;
  std::shared_ptr<const backend::core::BackendCore> core;

  ipc::BodyResult operator()(ipc::Call& call) const { return run(definition, *core, call); }
};

}  // namespace

void add_defined_rows(std::vector<ipc::CommandSpec>& rows) {
  defs::for_each_command([&](const auto& command) {
    if (defs::served_by_window(command.doors)) rows.push_back(row_of(command));
  });
}

void register_defined_bodies(ipc::Router& router,
                             std::shared_ptr<const backend::core::BackendCore> core) {
  defs::for_each_command([&](const auto& command) {
    using C = std::remove_cvref_t<decltype(command)>;
    if (defs::served_by_window(command.doors))
      router.set_body(command.name, DefinedBody{&run_defined<C>, &command, core});
  });
}

}  // namespace kavo::desktop::commands
