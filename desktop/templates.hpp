// The agents' template tools as the desktop runs them: list, read, create,
// update and delete the user's agent templates. Templates belong to the
// user, not to a project, so the call's project and requester play no
// part. Every argument is read before any use case runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "application/template/usecases.hpp"
#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"
#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "json/value.hpp"

namespace kavo::desktop {

using infrastructure::TemplateToolError;

class AppTemplateToolProvider final : public infrastructure::TemplateToolProvider {
 public:
  AppTemplateToolProvider(std::shared_ptr<application::CreateTemplate> create,
                          std::shared_ptr<application::ReadTemplate> read,
                          std::shared_ptr<application::ListTemplates> list,
                          std::shared_ptr<application::UpdateTemplate> update,
                          std::shared_ptr<application::DeleteTemplate> delete_);

  // An unknown tool is "notFound" and reads nothing.
  Result<json::Value, TemplateToolError> handle_template_tool(const domain::Project& project,
                                                              std::string_view requester,
                                                              std::string_view tool,
                                                              json::Value arguments) override;

 private:
  std::shared_ptr<application::CreateTemplate> create_;
  std::shared_ptr<application::ReadTemplate> read_;
  std::shared_ptr<application::ListTemplates> list_;
  std::shared_ptr<application::UpdateTemplate> update_;
  std::shared_ptr<application::DeleteTemplate> delete__;
};

// `templateId` as a template id: "missing templateId" when absent or not a
// string, the id parser's message when not a UUID; both invalid.
Result<domain::TemplateId, TemplateToolError> parse_json_template_id(const json::Value& arguments);

// The display text, with the code in camelCase ("internal" for codes
// without one). There is no version conflict among templates.
TemplateToolError template_error(const application::AppError& e);
TemplateToolError template_dto_error(const backend::dto::ErrorDto& e);

}  // namespace kavo::desktop
