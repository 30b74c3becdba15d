#include "desktop/commands/defined.hpp"

#include <type_traits>

#include "backend/commands/registry.hpp"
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

template <class C>
void serve(ipc::Router& router, const C& command,
           std::shared_ptr<const backend::core::BackendCore> core) {
  using Request = typename C::Request;
  if constexpr (std::is_same_v<Request, defs::NoRequest>) {
    router.set_body(command.name, [&command, core](ipc::Call&) -> ipc::BodyResult {
      return write(KAVO_TRY(command.body(*core, defs::NoRequest{})));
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
