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

struct ListSkillsPorts {
  std::shared_ptr<domain::SkillStore> store;
};

class ListSkills {
 public:
  explicit ListSkills(ListSkillsPorts ports) : ports_(std::move(ports)) {}
  // In the order the skills were first saved.
  AppResult<ListSkillsOutput> execute(const ListSkillsInput& input);

 private:
  ListSkillsPorts ports_;
};

struct CreateSkillInput {
  std::string root;
  std::string name;
  std::string content_md;
  std::optional<std::string> description;
  domain::SkillScope scope = domain::SkillScope::Project;
};

struct CreateSkillPorts {
  std::shared_ptr<domain::SkillStore> store;
  std::shared_ptr<domain::IdGenerator> ids;
};

class CreateSkill {
 public:
  explicit CreateSkill(CreateSkillPorts ports) : ports_(std::move(ports)) {}
  // The id is drawn before the name and content are checked.
  AppResult<domain::Skill> execute(const CreateSkillInput& input);

 private:
  CreateSkillPorts ports_;
};

struct UpdateSkillInput {
  std::string root;
  domain::SkillId skill_id;
  domain::SkillScope scope = domain::SkillScope::Project;
  std::string content_md;
};

struct UpdateSkillPorts {
  std::shared_ptr<domain::SkillStore> store;
};

class UpdateSkill {
 public:
  explicit UpdateSkill(UpdateSkillPorts ports) : ports_(std::move(ports)) {}
  // The content only; the skill keeps its place.
  AppResult<domain::Skill> execute(const UpdateSkillInput& input);

 private:
  UpdateSkillPorts ports_;
};

struct DeleteSkillInput {
  std::string root;
  domain::SkillId skill_id;
  domain::SkillScope scope = domain::SkillScope::Project;
};

struct DeleteSkillPorts {
  std::shared_ptr<domain::SkillStore> store;
};

class DeleteSkill {
 public:
  explicit DeleteSkill(DeleteSkillPorts ports) : ports_(std::move(ports)) {}
  // Agents' references to the skill stay.
  AppResult<void> execute(const DeleteSkillInput& input);

 private:
  DeleteSkillPorts ports_;
};

struct AssignSkillToAgentInput {
  domain::Project project;
  domain::AgentId agent_id;
  domain::SkillRef skill;
};

struct AssignSkillToAgentPorts {
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class AssignSkillToAgent {
 public:
  explicit AssignSkillToAgent(AssignSkillToAgentPorts ports) : ports_(std::move(ports)) {}
  // Nothing written or published when the agent holds the skill id already.
  AppResult<void> execute(const AssignSkillToAgentInput& input);

 private:
  AssignSkillToAgentPorts ports_;
};

struct UnassignSkillFromAgentInput {
  domain::Project project;
  domain::AgentId agent_id;
  domain::SkillId skill_id;
};

struct UnassignSkillFromAgentPorts {
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class UnassignSkillFromAgent {
 public:
  explicit UnassignSkillFromAgent(UnassignSkillFromAgentPorts ports) : ports_(std::move(ports)) {}
  // Removes every reference to the skill id, whatever its scope.
  AppResult<void> execute(const UnassignSkillFromAgentInput& input);

 private:
  UnassignSkillFromAgentPorts ports_;
};

struct ReadSkillInput {
  std::string name;
  std::string root;
};

struct ReadSkillPorts {
  std::shared_ptr<domain::SkillStore> store;
};

class ReadSkill {
 public:
  explicit ReadSkill(ReadSkillPorts ports) : ports_(std::move(ports)) {}
  // The project's skill of that name, else the global one; names compared
  // with ASCII letters case-blind.
  AppResult<domain::Skill> execute(const ReadSkillInput& input);
  // None when the scope has no skill of that name; Invalid when it has two.
  AppResult<std::optional<domain::Skill>> resolve_in(const ReadSkillInput& input,
                                                     domain::SkillScope scope);

 private:
  ReadSkillPorts ports_;
};

}  // namespace kavo::application
