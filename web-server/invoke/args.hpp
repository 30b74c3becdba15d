// Reading a command's arguments from the invoke body's `args`: the loose
// readers (a text, a task id, a page size, a skill scope) and the request
// records. Texts are views into `args`, valid while it lives and is not
// moved (a short text is held inside its value). Every refusal is INVALID
// with the text the clients know; nothing is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/agent/skill.hpp"
#include "domain/ids.hpp"
#include "json/json.hpp"
#include "web-server/invoke/command_args.hpp"
#include "web-server/invoke/errors.hpp"

namespace kavo::web_server {

template <class T>
using ArgResult = Result<T, backend::dto::ErrorDto>;

// `args.request` when `args` is an object holding that key (whatever its
// kind), else `args`; "args must be an object" for anything but an object.
ArgResult<const json::Value*> arg_container(const json::Value& args);

// "{command} requires args.{name}" when missing or not a text.
ArgResult<std::string_view> string_arg(const json::Value& args, std::string_view name,
                                       std::string_view command);

// `taskId` of `args` itself, never of `args.request`.
ArgResult<domain::TaskId> task_id_arg(const json::Value& args, std::string_view command);

// A non-negative integer literal, else nothing (the command's default).
std::optional<std::uint64_t> usize_arg(const json::Value& args, std::string_view name);

ArgResult<domain::SkillScope> skill_scope_arg(const json::Value& args, std::string_view command);

// The text under `key` of `args` itself; nothing when `args` is no object
// or the value no text. For the commands that read a top-level argument.
std::optional<std::string_view> direct_text(const json::Value& args, std::string_view key);

namespace detail {

// The value a request record is read from: none when there is no record,
// or the refusal of a non-object `args`.
ArgResult<const json::Value*> record_value(const json::Value& args);

// The same, as the body's reader found it: the record's text.
ArgResult<std::optional<std::string_view>> record_text(const ArgsText& args);

}  // namespace detail

// The command's record; "{command} requires args.request" without one.
template <class T>
ArgResult<T> required_request(std::string_view command, const json::Value& args) {
  const json::Value* value = KAVO_TRY(detail::record_value(args));
  if (value == nullptr)
    return std::unexpected(
        backend::dto::ErrorDto::invalid(std::string(command) + " requires args.request"));
  auto record = json::read_tree<T>(*value);
  if (!record) return std::unexpected(invalid_args_error(record.error()));
  return std::move(*record);
}

// As required_request, but no record is nothing rather than a refusal.
template <class T>
ArgResult<std::optional<T>> optional_request(const json::Value& args) {
  const json::Value* value = KAVO_TRY(detail::record_value(args));
  // `request: null` leaves the record out, as the desktop door reads it.
  if (value == nullptr || value->is_null()) return std::optional<T>();
  auto record = json::read_tree<T>(*value);
  if (!record) return std::unexpected(invalid_args_error(record.error()));
  return std::optional<T>(std::move(*record));
}

// The record read straight from the body's text. The tree's reading words
// some refusals as the clients know them, and accepts all that the text's
// accepts, to the same record: a refusal is read again from the tree.
template <class T>
ArgResult<T> required_request(std::string_view command, const CommandArgs& args) {
  const auto text = KAVO_TRY(detail::record_text(args.text()));
  if (text)
    if (auto record = json::read<T>(*text)) return std::move(*record);
  return required_request<T>(command, args.value());
}

template <class T>
ArgResult<std::optional<T>> optional_request(const CommandArgs& args) {
  const auto text = KAVO_TRY(detail::record_text(args.text()));
  if (!text) return std::optional<T>();
  if (auto record = json::read<T>(*text)) return std::optional<T>(std::move(*record));
  return optional_request<T>(args.value());
}

// The loose readers over the body's `args`, read from their tree.
inline ArgResult<std::string_view> string_arg(const CommandArgs& args, std::string_view name,
                                              std::string_view command) {
  return string_arg(args.value(), name, command);
}
inline ArgResult<domain::TaskId> task_id_arg(const CommandArgs& args, std::string_view command) {
  return task_id_arg(args.value(), command);
}
inline std::optional<std::uint64_t> usize_arg(const CommandArgs& args, std::string_view name) {
  return usize_arg(args.value(), name);
}
inline ArgResult<domain::SkillScope> skill_scope_arg(const CommandArgs& args, std::string_view command) {
  return skill_scope_arg(args.value(), command);
}
inline std::optional<std::string_view> direct_text(const CommandArgs& args, std::string_view key) {
  return direct_text(args.value(), key);
}

}  // namespace kavo::web_server
