// The user's agent templates: they belong to the user and name no project.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/workspace.hpp"

namespace kavo::backend::commands {

struct DeleteTemplateRequest {
  std::string template_id;
  static constexpr auto named_args() {
    return std::tuple{named("templateId", &DeleteTemplateRequest::template_id)};
  }
};

extern const Command<NoRequest, dto::TemplateListDto> kListTemplates;
extern const Command<dto::CreateTemplateRequestDto, dto::TemplateDto> kCreateTemplate;
extern const Command<dto::UpdateTemplateRequestDto, dto::TemplateDto> kUpdateTemplate;
extern const Command<DeleteTemplateRequest, Nothing> kDeleteTemplate;

template <class F>
void for_each_template_command(F&& f) {
  f(kListTemplates);
  f(kCreateTemplate);
  f(kUpdateTemplate);
  f(kDeleteTemplate);
}

}  // namespace kavo::backend::commands
