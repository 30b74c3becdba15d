// Skills of a scope (a project's, or the user's global ones): list, create,
// update and delete them; attach them to and detach them from a project's
// agents; and find one by name for a running agent, a project skill
// shadowing a global one. An agent's skill edit is one locked
// read-change-write of the manifest that keeps the orchestrator
// designation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/agent/skill.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentContextStore;
class EventBus;
class IdGenerator;
class SkillStore;
}  // namespace kavo::domain

namespace kavo::application {

using ListSkillsOutput = std::vector<domain::Skill>;

struct ListSkillsInput {
  std::string root;
  domain::SkillScope scope = domain::SkillScope::Project;
};

class ListSkills {
 public:
  explicit ListSkills(std::shared_ptr<domain::SkillStore> store) : store_(std::move(store)) {}
  // In the order the skills were first saved.
  AppResult<ListSkillsOutput> execute(const ListSkillsInput& input);

 private:
  std::shared_ptr<domain::SkillStore> store_;
};

struct CreateSkillInput {
  std::string root;
  std::string name;
  std::string content_md;
  std::optional<std::string> description;
  domain::SkillScope scope = domain::SkillScope::Project;
};

class CreateSkill {
 public:
  CreateSkill(std::shared_ptr<domain::SkillStore> store, std::shared_ptr<domain::IdGenerator> ids)
      : store_(std::move(store)), ids_(std::move(ids)) {}
  // The id is drawn before the name and content are checked.
  AppResult<domain::Skill> execute(const CreateSkillInput& input);

 private:
  std::shared_ptr<domain::SkillStore> store_;
  std::shared_ptr<domain::IdGenerator> ids_;
};

struct UpdateSkillInput {
  std::string root;
  domain::SkillId skill_id;
  domain::SkillScope scope = domain::SkillScope::Project;
  std::string content_md;
};

class UpdateSkill {
 public:
  explicit UpdateSkill(std::shared_ptr<domain::SkillStore> store) : store_(std::move(store)) {}
  // The content only; the skill keeps its place.
  AppResult<domain::Skill> execute(const UpdateSkillInput& input);

 private:
  std::shared_ptr<domain::SkillStore> store_;
};

struct DeleteSkillInput {
  std::string root;
  domain::SkillId skill_id;
  domain::SkillScope scope = domain::SkillScope::Project;
};

class DeleteSkill {
 public:
  explicit DeleteSkill(std::shared_ptr<domain::SkillStore> store) : store_(std::move(store)) {}
  // Agents' references to the skill stay.
  AppResult<void> execute(const DeleteSkillInput& input);

 private:
  std::shared_ptr<domain::SkillStore> store_;
};

struct AssignSkillToAgentInput {
  domain::Project project;
  domain::AgentId agent_id;
  domain::SkillRef skill;
};

class AssignSkillToAgent {
 public:
  AssignSkillToAgent(std::shared_ptr<domain::AgentContextStore> store,
                     std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // Nothing written or published when the agent holds the skill id already.
  AppResult<void> execute(const AssignSkillToAgentInput& input);

 private:
  std::shared_ptr<domain::AgentContextStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

struct UnassignSkillFromAgentInput {
  domain::Project project;
  domain::AgentId agent_id;
  domain::SkillId skill_id;
};

class UnassignSkillFromAgent {
 public:
  UnassignSkillFromAgent(std::shared_ptr<domain::AgentContextStore> store,
                         std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // Removes every reference to the skill id, whatever its scope.
  AppResult<void> execute(const UnassignSkillFromAgentInput& input);

 private:
  std::shared_ptr<domain::AgentContextStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

struct ReadSkillInput {
  std::string name;
  std::string root;
};

class ReadSkill {
 public:
  explicit ReadSkill(std::shared_ptr<domain::SkillStore> store) : store_(std::move(store)) {}
  // The project's skill of that name, else the global one; names compared
  // with ASCII letters case-blind.
  AppResult<domain::Skill> execute(const ReadSkillInput& input);
  // None when the scope has no skill of that name; Invalid when it has two.
  AppResult<std::optional<domain::Skill>> resolve_in(const ReadSkillInput& input,
                                                     domain::SkillScope scope);

 private:
  std::shared_ptr<domain::SkillStore> store_;
};

}  // namespace kavo::application
