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

class ListTemplates {
 public:
  explicit ListTemplates(std::shared_ptr<domain::TemplateStore> store) : store_(std::move(store)) {}
  // In the order the templates were first saved.
  AppResult<ListTemplatesOutput> execute();

 private:
  std::shared_ptr<domain::TemplateStore> store_;
};

class ReadTemplate {
 public:
  explicit ReadTemplate(std::shared_ptr<domain::TemplateStore> store) : store_(std::move(store)) {}
  AppResult<domain::AgentTemplate> execute(domain::TemplateId id);

 private:
  std::shared_ptr<domain::TemplateStore> store_;
};

struct CreateTemplateInput {
  std::string name;
  std::string content_md;
  domain::ProfileId default_profile_id;
};

class CreateTemplate {
 public:
  CreateTemplate(std::shared_ptr<domain::TemplateStore> store,
                 std::shared_ptr<domain::IdGenerator> ids)
      : store_(std::move(store)), ids_(std::move(ids)) {}
  // Version 1; the id is drawn before the name is checked.
  AppResult<domain::AgentTemplate> execute(const CreateTemplateInput& input);

 private:
  std::shared_ptr<domain::TemplateStore> store_;
  std::shared_ptr<domain::IdGenerator> ids_;
};

struct UpdateTemplateInput {
  domain::TemplateId template_id;
  std::string content_md;
};

class UpdateTemplate {
 public:
  UpdateTemplate(std::shared_ptr<domain::TemplateStore> store,
                 std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // The version moves even for unchanged content; templateUpdated follows
  // the save.
  AppResult<domain::AgentTemplate> execute(const UpdateTemplateInput& input);

 private:
  std::shared_ptr<domain::TemplateStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

class DeleteTemplate {
 public:
  explicit DeleteTemplate(std::shared_ptr<domain::TemplateStore> store)
      : store_(std::move(store)) {}
  // Agents made from the template keep their origin.
  AppResult<void> execute(domain::TemplateId id);

 private:
  std::shared_ptr<domain::TemplateStore> store_;
};

}  // namespace kavo::application
