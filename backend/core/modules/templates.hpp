// The user's agent templates and the agents made from them: creation,
// drift and sync.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::application {
class CreateAgentFromTemplate;
class CreateTemplate;
class DeleteTemplate;
class DetectAgentDrift;
class ListTemplates;
class ReadTemplate;
class SyncAgentWithTemplate;
class UpdateTemplate;
}  // namespace kavo::application

namespace kavo::backend::core {

struct TemplatesModule {
  explicit TemplatesModule(const SharedPorts& ports);

  std::shared_ptr<application::CreateTemplate> create_template;
  std::shared_ptr<application::ReadTemplate> read_template;
  std::shared_ptr<application::UpdateTemplate> update_template;
  std::shared_ptr<application::ListTemplates> list_templates;
  std::shared_ptr<application::DeleteTemplate> delete_template;
  std::shared_ptr<application::CreateAgentFromTemplate> create_agent_from_template;
  std::shared_ptr<application::DetectAgentDrift> detect_agent_drift;
  std::shared_ptr<application::SyncAgentWithTemplate> sync_agent_with_template;
};

}  // namespace kavo::backend::core
