// The user's agent templates: list, read, create, update (a new version of
// the content) and delete. An update is one locked read-change-write of the
// store, so two updates never write the same next version.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/agent/template.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class TemplateStore;
class IdGenerator;
class EventBus;
}  // namespace kavo::domain

namespace kavo::application {

using ListTemplatesOutput = std::vector<domain::AgentTemplate>;

struct ListTemplatesPorts {
  std::shared_ptr<domain::TemplateStore> store;
};

class ListTemplates {
 public:
  explicit ListTemplates(ListTemplatesPorts ports) : ports_(std::move(ports)) {}
  // In the order the templates were first saved.
  AppResult<ListTemplatesOutput> execute();

 private:
  ListTemplatesPorts ports_;
};

struct ReadTemplatePorts {
  std::shared_ptr<domain::TemplateStore> store;
};

class ReadTemplate {
 public:
  explicit ReadTemplate(ReadTemplatePorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::AgentTemplate> execute(domain::TemplateId id);

 private:
  ReadTemplatePorts ports_;
};

struct CreateTemplateInput {
  std::string name;
  std::string content_md;
  domain::ProfileId default_profile_id;
};

struct CreateTemplatePorts {
  std::shared_ptr<domain::TemplateStore> store;
  std::shared_ptr<domain::IdGenerator> ids;
};

class CreateTemplate {
 public:
  explicit CreateTemplate(CreateTemplatePorts ports) : ports_(std::move(ports)) {}
  // Version 1; the id is drawn before the name is checked.
  AppResult<domain::AgentTemplate> execute(const CreateTemplateInput& input);

 private:
  CreateTemplatePorts ports_;
};

struct UpdateTemplateInput {
  domain::TemplateId template_id;
  std::string content_md;
};

struct UpdateTemplatePorts {
  std::shared_ptr<domain::TemplateStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class UpdateTemplate {
 public:
  explicit UpdateTemplate(UpdateTemplatePorts ports) : ports_(std::move(ports)) {}
  // The version moves even for unchanged content; templateUpdated follows
  // the save.
  AppResult<domain::AgentTemplate> execute(const UpdateTemplateInput& input);

 private:
  UpdateTemplatePorts ports_;
};

struct DeleteTemplatePorts {
  std::shared_ptr<domain::TemplateStore> store;
};

class DeleteTemplate {
 public:
  explicit DeleteTemplate(DeleteTemplatePorts ports) : ports_(std::move(ports)) {}
  // Agents made from the template keep their origin.
  AppResult<void> execute(domain::TemplateId id);

 private:
  DeleteTemplatePorts ports_;
};

}  // namespace kavo::application
