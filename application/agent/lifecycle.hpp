// A project's agents: listing them, creating one from nothing, deleting
// one, and reading and rewriting an agent's context file. Every change of
// the manifest is one locked read-change-write of the store, so two
// creations never lose each other's entry, and a rewrite keeps the
// orchestrator designation unless its agent is the one deleted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "domain/agent/agent.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentContextStore;
class EventBus;
class FileSystem;
class IdGenerator;
}  // namespace kavo::domain

namespace kavo::application {

using ListAgentsOutput = std::vector<domain::Agent>;

// Answers whether a context path (relative to `.kavoi/`) already names a
// file on disk.
using ContextFileTaken = std::function<bool(std::string_view md_path)>;

struct ListAgentsPorts {
  std::shared_ptr<domain::AgentContextStore> store;
};

class ListAgents {
 public:
  explicit ListAgents(ListAgentsPorts ports) : ports_(std::move(ports)) {}
  // In manifest order; the first entry that is not a valid agent fails the
  // whole listing.
  AppResult<ListAgentsOutput> execute(const domain::Project& project);

 private:
  ListAgentsPorts ports_;
};

struct CreateAgentFromScratchInput {
  domain::Project project;
  std::string name;
  std::optional<std::string> initial_content;
  domain::ProfileId profile_id;
};

struct CreateAgentFromScratchPorts {
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::EventBus> events;
};

class CreateAgentFromScratch {
 public:
  explicit CreateAgentFromScratch(CreateAgentFromScratchPorts ports) : ports_(std::move(ports)) {}
  // Appends the agent with a context path no entry and no file holds, then
  // writes its context file; when that write fails the entry is taken out
  // again. Publishes layoutChanged once both are done.
  AppResult<domain::Agent> execute(const CreateAgentFromScratchInput& input);

 private:
  CreateAgentFromScratchPorts ports_;
};

struct DeleteAgentInput {
  domain::Project project;
  domain::AgentId agent_id;
};

struct DeleteAgentPorts {
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class DeleteAgent {
 public:
  explicit DeleteAgent(DeleteAgentPorts ports) : ports_(std::move(ports)) {}
  // Removes the agent's entries, nothing else: its context file, run folder
  // and cells stay. The orchestrator designation goes only with its agent.
  AppResult<void> execute(const DeleteAgentInput& input);

 private:
  DeleteAgentPorts ports_;
};

struct ReadAgentContextInput {
  domain::Project project;
  domain::AgentId agent_id;
};

struct ReadAgentContextPorts {
  std::shared_ptr<domain::AgentContextStore> store;
};

class ReadAgentContext {
 public:
  explicit ReadAgentContext(ReadAgentContextPorts ports) : ports_(std::move(ports)) {}
  AppResult<std::string> execute(const ReadAgentContextInput& input);

 private:
  ReadAgentContextPorts ports_;
};

struct UpdateAgentContextInput {
  domain::Project project;
  std::string content;
  domain::AgentId agent_id;
};

struct UpdateAgentContextPorts {
  std::shared_ptr<domain::AgentContextStore> store;
};

class UpdateAgentContext {
 public:
  explicit UpdateAgentContext(UpdateAgentContextPorts ports) : ports_(std::move(ports)) {}
  // Replaces the file whole, byte for byte.
  AppResult<void> execute(const UpdateAgentContextInput& input);

 private:
  UpdateAgentContextPorts ports_;
};

// Appends `agent` (its context path chosen inside the locked change by
// `unique_md_path`) to the project's manifest, keeping the designation.
// `make` builds the agent from the chosen path; its refusal is returned.
// Shared by the creations from scratch and from templates.
AppResult<domain::Agent> append_agent(
    domain::AgentContextStore& store, const domain::Project& project, std::string_view name,
    const ContextFileTaken& taken,
    const std::function<AppResult<domain::Agent>(std::string md_path)>& make);

// Takes the agent's entries out of the manifest again, keeping the rest.
AppResult<void> remove_agent_entry(domain::AgentContextStore& store, const domain::Project& project,
                                   domain::AgentId agent);

// "agents/<slug>.md" from the trimmed name, or "agents/<slug>-N.md" with N
// from 2 when an entry holds the path or `taken` says a file (left by a
// deleted agent) is there.
std::string unique_md_path(std::string_view name, std::span<const domain::ManifestEntry> entries,
                           const ContextFileTaken& taken = {});

// `taken` over the project's `.kavoi/` folder. A path that cannot be
// checked counts as free: a folder that refuses the check refuses the
// context write as well, and the search for a free path always ends.
ContextFileTaken context_files_on_disk(std::shared_ptr<domain::FileSystem> fs,
                                       const domain::Project& project);

}  // namespace kavo::application
