#include "backend/core/modules/templates.hpp"

#include "application/template/sync.hpp"
#include "application/template/usecases.hpp"

namespace kavo::backend::core {

TemplatesModule::TemplatesModule(const SharedPorts& p)
    : create_template(std::make_shared<application::CreateTemplate>(
          application::CreateTemplatePorts{p.template_store, p.ids})),
      read_template(std::make_shared<application::ReadTemplate>(
          application::ReadTemplatePorts{p.template_store})),
      update_template(std::make_shared<application::UpdateTemplate>(
          application::UpdateTemplatePorts{p.template_store, p.event_bus})),
      list_templates(std::make_shared<application::ListTemplates>(
          application::ListTemplatesPorts{p.template_store})),
      delete_template(std::make_shared<application::DeleteTemplate>(
          application::DeleteTemplatePorts{p.template_store})),
      create_agent_from_template(std::make_shared<application::CreateAgentFromTemplate>(
          application::CreateAgentFromTemplatePorts{p.template_store, p.agent_contexts, p.fs, p.ids,
                                                    p.event_bus})),
      detect_agent_drift(std::make_shared<application::DetectAgentDrift>(
          application::DetectAgentDriftPorts{p.template_store, p.agent_contexts, p.event_bus})),
      sync_agent_with_template(std::make_shared<application::SyncAgentWithTemplate>(
          application::SyncAgentWithTemplatePorts{p.template_store, p.agent_contexts,
                                                  p.event_bus})) {}

}  // namespace kavo::backend::core
