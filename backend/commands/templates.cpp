#include "backend/commands/templates.hpp"

#include "application/template/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/templates.hpp"

namespace kavo::backend::commands {

namespace {

}  // namespace

constinit const Command<NoRequest, dto::TemplateListDto> kListTemplates{
    "list_templates", Doors::Both, [](const BackendCore& core, NoRequest) -> Out<dto::TemplateListDto> {
      return KAVO_TRY(core.templates->list_templates->execute());
    }};

constinit const Command<dto::CreateTemplateRequestDto, dto::TemplateDto> kCreateTemplate{
    "create_template", Doors::Both,
    [](const BackendCore& core, dto::CreateTemplateRequestDto r) -> Out<dto::TemplateDto> {
      return KAVO_TRY(core.templates->create_template->execute(KAVO_TRY(r.into_input())));
    }};

constinit const Command<dto::UpdateTemplateRequestDto, dto::TemplateDto> kUpdateTemplate{
    "update_template", Doors::Both,
    [](const BackendCore& core, dto::UpdateTemplateRequestDto r) -> Out<dto::TemplateDto> {
      return KAVO_TRY(core.templates->update_template->execute(KAVO_TRY(r.into_input())));
    }};

constinit const Command<DeleteTemplateRequest, Nothing> kDeleteTemplate{
    "delete_template", Doors::Both, [](const BackendCore& core, DeleteTemplateRequest r) -> Out<Nothing> {
      const domain::TemplateId id = KAVO_TRY(dto::parse_template_id(r.template_id));
      KAVO_TRY(core.templates->delete_template->execute(id));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
