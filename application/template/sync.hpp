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

class CreateAgentFromTemplate {
 public:
  CreateAgentFromTemplate(std::shared_ptr<domain::TemplateStore> templates,
                          std::shared_ptr<domain::AgentContextStore> store,
                          std::shared_ptr<domain::FileSystem> fs,
                          std::shared_ptr<domain::IdGenerator> ids,
                          std::shared_ptr<domain::EventBus> events)
      : templates_(std::move(templates)),
        store_(std::move(store)),
        fs_(std::move(fs)),
        ids_(std::move(ids)),
        events_(std::move(events)) {}
  // As the creation from scratch, with the template's content, default
  // profile and current version.
  AppResult<domain::Agent> execute(const CreateAgentFromTemplateInput& input);

 private:
  std::shared_ptr<domain::TemplateStore> templates_;
  std::shared_ptr<domain::AgentContextStore> store_;
  std::shared_ptr<domain::FileSystem> fs_;
  std::shared_ptr<domain::IdGenerator> ids_;
  std::shared_ptr<domain::EventBus> events_;
};

struct AgentDrift {
  domain::AgentId agent_id;
  domain::TemplateVersion from = 0;
  domain::TemplateVersion to = 0;
  friend bool operator==(const AgentDrift&, const AgentDrift&) = default;
};
using DetectAgentDriftOutput = std::vector<AgentDrift>;

class DetectAgentDrift {
 public:
  DetectAgentDrift(std::shared_ptr<domain::TemplateStore> templates,
                   std::shared_ptr<domain::AgentContextStore> store,
                   std::shared_ptr<domain::EventBus> events)
      : templates_(std::move(templates)), store_(std::move(store)), events_(std::move(events)) {}
  // Publishes agentDriftDetected for each drift, on every call; agents of
  // deleted templates are skipped.
  AppResult<DetectAgentDriftOutput> execute(const domain::Project& project);

 private:
  std::shared_ptr<domain::TemplateStore> templates_;
  std::shared_ptr<domain::AgentContextStore> store_;
  std::shared_ptr<domain::EventBus> events_;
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

class SyncAgentWithTemplate {
 public:
  SyncAgentWithTemplate(std::shared_ptr<domain::TemplateStore> templates,
                        std::shared_ptr<domain::AgentContextStore> store,
                        std::shared_ptr<domain::EventBus> events)
      : templates_(std::move(templates)), store_(std::move(store)), events_(std::move(events)) {}
  // Not synced (nothing written) for an agent that does not follow a
  // template; otherwise copies the content, then records the version.
  AppResult<SyncAgentWithTemplateOutput> execute(const SyncAgentWithTemplateInput& input);

 private:
  std::shared_ptr<domain::TemplateStore> templates_;
  std::shared_ptr<domain::AgentContextStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

}  // namespace kavo::application
