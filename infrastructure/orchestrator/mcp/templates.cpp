#include "infrastructure/orchestrator/mcp/templates.hpp"

#include <algorithm>
#include <array>

#include "json/codec.hpp"

namespace kavo::infrastructure {

TemplateToolError TemplateToolError::create(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}

std::string TemplateToolError::to_string() const { return code + ": " + message; }

json::Value TemplateToolError::to_value() const {
  return json::Value(json::Object{{"code", json::Value(code)}, {"message", json::Value(message)}});
}

constexpr auto json_schema(json::Tag<TemplateToolError>) {
  using R = TemplateToolError;
  return json::record<R>("TemplateToolError", json::required("code", &R::code),
                         json::required("message", &R::message));
}
KAVO_JSON_DEFINE(TemplateToolError)

namespace templates {
namespace {

constexpr std::array<std::string_view, 5> kNames = {"kavo_template_list", "kavo_template_read",
                                                    "kavo_template_create", "kavo_template_update",
                                                    "kavo_template_delete"};

json::Value string_schema() { return sorted_object({{"type", json::Value("string")}}); }

json::Value uuid_schema() {
  return sorted_object({{"type", json::Value("string")}, {"format", json::Value("uuid")}});
}

}  // namespace

std::vector<ToolDef> catalogue() {
  const json::Value id = uuid_schema();
  std::vector<ToolDef> tools;
  tools.push_back(
      {"kavo_template_list", "List global Kavo agent templates.", object_schema({}, {})});
  tools.push_back({"kavo_template_read", "Read one global Kavo agent template by id.",
                   object_schema({{"templateId", id}}, {"templateId"})});
  tools.push_back({"kavo_template_create", "Create a global Kavo agent template.",
                   object_schema({{"name", string_schema()},
                                  {"content", string_schema()},
                                  {"defaultProfileId", uuid_schema()}},
                                 {"name", "content", "defaultProfileId"})});
  tools.push_back({"kavo_template_update",
                   "Update a global Kavo agent template's Markdown content.",
                   object_schema({{"templateId", id}, {"content", string_schema()}},
                                 {"templateId", "content"})});
  tools.push_back({"kavo_template_delete", "Delete a global Kavo agent template.",
                   object_schema({{"templateId", id}}, {"templateId"})});
  return tools;
}

bool is_template_tool(std::string_view name) {
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace templates
}  // namespace kavo::infrastructure
