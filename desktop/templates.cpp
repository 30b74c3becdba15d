#include "desktop/templates.hpp"

#include <fmt/core.h>

#include "backend/dto/ids.hpp"
#include "domain/agent/template.hpp"
#include "json/json.hpp"

namespace kavo::desktop {

namespace {

std::string_view tool_code(std::string_view code) {
  if (code == "NOT_FOUND") return "notFound";
  if (code == "INVALID") return "invalid";
  if (code == "FILESYSTEM") return "filesystem";
  if (code == "STORE") return "store";
  return "internal";
}

Result<std::string, TemplateToolError> required_text(const json::Value& arguments,
                                                     std::string_view key) {
  const json::Value* value =
      arguments.kind() == json::Value::Kind::Object ? arguments.find(key) : nullptr;
  if (value == nullptr || value->kind() != json::Value::Kind::String)
    return std::unexpected(TemplateToolError::create("invalid", fmt::format("missing {}", key)));
  return std::string(value->as_string());
}

template <class T>
Result<T, TemplateToolError> run(application::AppResult<T> result) {
  if (!result) return std::unexpected(template_error(result.error()));
  return std::move(*result);
}

Result<void, TemplateToolError> run(application::AppResult<void> result) {
  if (!result) return std::unexpected(template_error(result.error()));
  return {};
}

// The record as the tools answer it: its keys in byte order.
json::Value record_value(const domain::AgentTemplate& t) {
  auto value = json::to_value(t);
  KAVO_INVARIANT(value.has_value(), "a template record that does not write as JSON");
  value->sort_keys();
  return std::move(*value);
}

}  // namespace

AppTemplateToolProvider::AppTemplateToolProvider(
    std::shared_ptr<application::CreateTemplate> create,
    std::shared_ptr<application::ReadTemplate> read,
    std::shared_ptr<application::ListTemplates> list,
    std::shared_ptr<application::UpdateTemplate> update,
    std::shared_ptr<application::DeleteTemplate> delete_)
    : create_(std::move(create)),
      read_(std::move(read)),
      list_(std::move(list)),
      update_(std::move(update)),
      delete__(std::move(delete_)) {}

Result<domain::TemplateId, TemplateToolError> parse_json_template_id(const json::Value& arguments) {
  const std::string text = KAVO_TRY(required_text(arguments, "templateId"));
  auto id = backend::dto::parse_template_id(text);
  if (!id) return std::unexpected(template_dto_error(id.error()));
  return *id;
}

TemplateToolError template_error(const application::AppError& e) {
  return TemplateToolError::create(tool_code(e.code()), e.message());
}

TemplateToolError template_dto_error(const backend::dto::ErrorDto& e) {
  return TemplateToolError::create(tool_code(e.code), e.message);
}

Result<json::Value, TemplateToolError> AppTemplateToolProvider::handle_template_tool(
    const domain::Project&, std::string_view, std::string_view tool, json::Value arguments) {
  if (tool == "kavo_template_list") {
    const auto templates = KAVO_TRY(run(list_->execute()));
    json::Array items;
    items.reserve(templates.size());
    for (const auto& t : templates) items.push_back(record_value(t));
    return json::Value(std::move(items));
  }
  if (tool == "kavo_template_read") {
    const auto id = KAVO_TRY(parse_json_template_id(arguments));
    return record_value(KAVO_TRY(run(read_->execute(id))));
  }
  if (tool == "kavo_template_create") {
    std::string name = KAVO_TRY(required_text(arguments, "name"));
    std::string content = KAVO_TRY(required_text(arguments, "content"));
    const std::string profile_text = KAVO_TRY(required_text(arguments, "defaultProfileId"));
    auto profile = backend::dto::parse_profile_id(profile_text);
    if (!profile) return std::unexpected(template_dto_error(profile.error()));
    return record_value(KAVO_TRY(run(create_->execute(
        application::CreateTemplateInput{std::move(name), std::move(content), *profile}))));
  }
  if (tool == "kavo_template_update") {
    const auto id = KAVO_TRY(parse_json_template_id(arguments));
    std::string content = KAVO_TRY(required_text(arguments, "content"));
    return record_value(
        KAVO_TRY(run(update_->execute(application::UpdateTemplateInput{id, std::move(content)}))));
  }
  if (tool == "kavo_template_delete") {
    const auto id = KAVO_TRY(parse_json_template_id(arguments));
    KAVO_TRY(run(delete__->execute(id)));
    return json::Value(json::Object{{"deleted", true}, {"templateId", id.to_string()}});
  }
  return std::unexpected(
      TemplateToolError::create("notFound", fmt::format("unknown template tool: {}", tool)));
}

}  // namespace kavo::desktop
