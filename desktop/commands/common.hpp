// Helpers of the window's command bodies: their arguments as the router
// decoded them, the core and the window's door, and answers.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "backend/dto/error.hpp"
#include "backend/dto/ids.hpp"
#include "base/invariant.hpp"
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

// A record argument, as the router read it by the reader of its row:
// absent only when optional. A record of another type is the row's and the
// body's disagreement, a broken invariant.
template <class T>
dto::DtoResult<T> record_arg(Call& call, std::size_t i) {
  auto* record = std::get_if<ipc::RecordArg>(&call.args[i]);
  if (record == nullptr) return std::unexpected(dto::ErrorDto::invalid("missing request"));
  T* read = record->get<T>();
  KAVO_INVARIANT(read != nullptr, "a body takes a record its row does not read");
  // Each record argument is taken once, by its body.
  return std::move(*read);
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
