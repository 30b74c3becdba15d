// Agents made from templates: creating one, finding the synchronized
// agents whose template moved on (drift), and copying a template's current
// content into one agent (sync). A sync writes the context file before it
// records the new version, so a failed write leaves the drift visible.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/agent/agent.hpp"
#include "domain/agent/template.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentContextStore;
class EventBus;
class FileSystem;
class IdGenerator;
class TemplateStore;
}  // namespace kavo::domain

namespace kavo::application {

struct CreateAgentFromTemplateInput {
  domain::Project project;
  // None: the template's name.
  std::optional<std::string> name;
  domain::TemplateId template_id;
  bool synchronized = false;
};

struct CreateAgentFromTemplatePorts {
  std::shared_ptr<domain::TemplateStore> templates;
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::EventBus> events;
};

class CreateAgentFromTemplate {
 public:
  explicit CreateAgentFromTemplate(CreateAgentFromTemplatePorts ports) : ports_(std::move(ports)) {}
  // As the creation from scratch, with the template's content, default
  // profile and current version.
  AppResult<domain::Agent> execute(const CreateAgentFromTemplateInput& input);

 private:
  CreateAgentFromTemplatePorts ports_;
};

struct AgentDrift {
  domain::AgentId agent_id;
  domain::TemplateVersion from = 0;
  domain::TemplateVersion to = 0;
  friend bool operator==(const AgentDrift&, const AgentDrift&) = default;
};
using DetectAgentDriftOutput = std::vector<AgentDrift>;

struct DetectAgentDriftPorts {
  std::shared_ptr<domain::TemplateStore> templates;
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class DetectAgentDrift {
 public:
  explicit DetectAgentDrift(DetectAgentDriftPorts ports) : ports_(std::move(ports)) {}
  // Publishes agentDriftDetected for each drift, on every call; agents of
  // deleted templates are skipped.
  AppResult<DetectAgentDriftOutput> execute(const domain::Project& project);

 private:
  DetectAgentDriftPorts ports_;
};

struct SyncAgentWithTemplateInput {
  domain::Project project;
  domain::AgentId agent_id;
};

struct SyncAgentWithTemplateOutput {
  bool synced = false;
  std::optional<domain::TemplateVersion> version;
  friend bool operator==(const SyncAgentWithTemplateOutput&,
                         const SyncAgentWithTemplateOutput&) = default;
};

struct SyncAgentWithTemplatePorts {
  std::shared_ptr<domain::TemplateStore> templates;
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class SyncAgentWithTemplate {
 public:
  explicit SyncAgentWithTemplate(SyncAgentWithTemplatePorts ports) : ports_(std::move(ports)) {}
  // Not synced (nothing written) for an agent that does not follow a
  // template; otherwise copies the content, then records the version.
  AppResult<SyncAgentWithTemplateOutput> execute(const SyncAgentWithTemplateInput& input);

 private:
  SyncAgentWithTemplatePorts ports_;
};

}  // namespace kavo::application
