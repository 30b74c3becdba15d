// The agents' template tools: their catalogue entries, the name test that
// routes a call to the template tool provider, their error (same shape as
// the ticket tools' error, a type of its own) and the provider interface.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_formatter.hpp"
#include "infrastructure/orchestrator/mcp/tool_def.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace kavo::domain {
struct Project;
}

namespace kavo::infrastructure {

struct TemplateToolError {
  std::string code;
  std::string message;

  static TemplateToolError create(std::string_view code, std::string_view message);

  std::string to_string() const;
  json::Value to_value() const;

  friend bool operator==(const TemplateToolError&, const TemplateToolError&) = default;
};

KAVO_JSON_CODEC(TemplateToolError);

// Executes template tools; as TicketToolProvider. Templates are global, so
// an implementation may ignore the project and the requester.
class TemplateToolProvider {
 public:
  virtual ~TemplateToolProvider() = default;
  virtual std::expected<json::Value, TemplateToolError> handle_template_tool(
      const domain::Project& project, std::string_view requester, std::string_view tool,
      json::Value arguments) = 0;
};

namespace templates {

// The 5 template tools, in catalogue order; built afresh.
std::vector<ToolDef> catalogue();
bool is_template_tool(std::string_view name);

}  // namespace templates

}  // namespace kavo::infrastructure

template <>
struct fmt::formatter<kavo::infrastructure::TemplateToolError> : kavo::TextFormatter {
  auto format(const kavo::infrastructure::TemplateToolError& e, fmt::format_context& ctx) const {
    return write(e.to_string(), ctx);
  }
};
