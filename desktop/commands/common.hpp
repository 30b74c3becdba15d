// Helpers of the window's command bodies: their arguments as the router
// decoded them, the core and the window's door, and answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "backend/dto/error.hpp"
#include "backend/dto/ids.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/ipc/router.hpp"
#include "json/json.hpp"

namespace kavo::desktop::commands {

namespace dto = backend::dto;
using ipc::BodyResult;
using ipc::Call;

// A body includes the header of each module it calls
// (backend/core/modules/).
inline const backend::core::BackendCore& core_of(const Call& call) { return *call.state->core; }
inline WindowDoor& door_of(const Call& call) { return *call.state->window_door; }

// A record argument; the router checked it already, so a failure here is
// only a guard.
template <class T>
dto::DtoResult<T> record_arg(const Call& call, std::size_t i) {
  const auto* tree = std::get_if<json::Value>(&call.args[i]);
  if (tree == nullptr) return std::unexpected(dto::ErrorDto::invalid("missing request"));
  auto r = json::read_tree<T>(*tree);
  if (!r) return std::unexpected(dto::ErrorDto::invalid(r.error().message));
  return std::move(*r);
}

inline const std::string& text_arg(const Call& call, std::size_t i) {
  static const std::string kEmpty;
  const auto* s = std::get_if<std::string>(&call.args[i]);
  return s != nullptr ? *s : kEmpty;
}

inline std::optional<std::string> optional_text_arg(const Call& call, std::size_t i) {
  const auto* s = std::get_if<std::string>(&call.args[i]);
  if (s == nullptr) return std::nullopt;
  return *s;
}

inline std::shared_ptr<ViewChannel> channel_arg(const Call& call, std::size_t i) {
  const auto* c = std::get_if<std::shared_ptr<ViewChannel>>(&call.args[i]);
  return c != nullptr ? *c : nullptr;
}

inline std::unexpected<dto::ErrorDto> fail(const application::AppError& e) {
  return std::unexpected(dto::ErrorDto::from(e));
}

template <class T>
BodyResult answer(const T& value) {
  return json::write_compact(value);
}

inline BodyResult answer_null() { return std::string("null"); }

// The registered project, or the record the page receives.
dto::DtoResult<domain::Project> resolve_project(const backend::core::BackendCore& core,
                                                std::string_view project_id);

}  // namespace kavo::desktop::commands
