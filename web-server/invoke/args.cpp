#include "web-server/invoke/args.hpp"

#include <fmt/core.h>

#include "backend/dto/ids.hpp"
#include "base/invariant.hpp"
#include "json/reader.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;
using json::Value;

namespace {

dto::ErrorDto requires_arg(std::string_view command, std::string_view name) {
  return dto::ErrorDto::invalid(fmt::format("{} requires args.{}", command, name));
}

const Value* member_of(const Value& v, std::string_view key) {
  return v.kind() == Value::Kind::Object ? v.find(key) : nullptr;
}

}  // namespace

ArgResult<const Value*> arg_container(const Value& args) {
  if (args.kind() != Value::Kind::Object)
    return std::unexpected(dto::ErrorDto::invalid("args must be an object"));
  if (const Value* request = args.find("request")) return request;
  return &args;
}

ArgResult<std::string_view> string_arg(const Value& args, std::string_view name,
                                       std::string_view command) {
  const Value* container = KAVO_TRY(arg_container(args));
  const Value* v = member_of(*container, name);
  if (v == nullptr || v->kind() != Value::Kind::String)
    return std::unexpected(requires_arg(command, name));
  return std::string_view(v->as_string());
}

ArgResult<domain::TaskId> task_id_arg(const Value& args, std::string_view command) {
  const Value* v = member_of(args, "taskId");
  if (v == nullptr || v->kind() != Value::Kind::String)
    return std::unexpected(requires_arg(command, "taskId"));
  return dto::parse_task_id(v->as_string());
}

std::optional<std::uint64_t> usize_arg(const Value& args, std::string_view name) {
  auto container = arg_container(args);
  if (!container) return std::nullopt;
  const Value* v = member_of(**container, name);
  if (v == nullptr || v->kind() != Value::Kind::Unsigned) return std::nullopt;
  return v->as_unsigned();
}

ArgResult<domain::SkillScope> skill_scope_arg(const Value& args, std::string_view command) {
  const Value* container = KAVO_TRY(arg_container(args));
  const Value* v = member_of(*container, "scope");
  if (v == nullptr) return std::unexpected(requires_arg(command, "scope"));
  auto scope = json::read_tree<domain::SkillScope>(*v);
  if (!scope) return std::unexpected(invalid_args_error(scope.error()));
  return *scope;
}

std::optional<std::string_view> direct_text(const Value& args, std::string_view key) {
  const Value* v = member_of(args, key);
  return v != nullptr && v->kind() == Value::Kind::String ? std::optional(v->as_string())
                                                          : std::nullopt;
}

bool read_args_text(json::TextReader& in, ArgsText& out) {
  const json::Token t = in.peek();
  if (t != json::Token::Object) {
    out.shape = t == json::Token::Null ? ArgsText::Shape::Null : ArgsText::Shape::Other;
    return in.pass(out.text);
  }
  // As `pass` walks an object, step by step, noting the members.
  out.shape = ArgsText::Shape::Object;
  const std::size_t start = in.position();
  if (!in.enter_object()) return false;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!in.next_key(key, more)) return false;
    if (!more) break;
    out.has_members = true;
    const bool is_request = key == "request";
    std::string_view value;
    if (!in.colon() || !in.pass(value)) return false;
    if (is_request) out.request = value;
  }
  if (!in.leave_object()) return false;
  out.text = in.text_since(start);
  return true;
}

const json::Value& CommandArgs::value() const {
  if (!tree_) {
    tree_.emplace();
    if (!text_.text.empty()) {
      auto tree = json::parse(text_.text);
      KAVO_INVARIANT(tree.has_value(), "the args of a read body failed a second reading");
      *tree_ = std::move(*tree);
    }
  }
  return *tree_;
}

namespace detail {

ArgResult<const Value*> record_value(const Value& args) {
  if (args.is_null()) return nullptr;
  if (args.kind() != Value::Kind::Object)
    return std::unexpected(dto::ErrorDto::invalid("args must be an object"));
  if (const Value* request = args.find("request")) return request;
  if (args.as_object().empty()) return nullptr;
  return &args;
}

ArgResult<std::optional<std::string_view>> record_text(const ArgsText& args) {
  switch (args.shape) {
    case ArgsText::Shape::Absent:
    case ArgsText::Shape::Null: return std::nullopt;
    case ArgsText::Shape::Other: return std::unexpected(dto::ErrorDto::invalid("args must be an object"));
    case ArgsText::Shape::Object: break;
  }
  if (args.request) return args.request;
  if (!args.has_members) return std::nullopt;
  return args.text;
}

}  // namespace detail

}  // namespace kavo::web_server
