// The agent cells of a project's layouts that can be offered for relaunch
// after a restart: those whose agent was running at the last exit or that
// are bound to a conversation. Reads only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentContextStore;
class FileSystem;
class ProfileStore;
}  // namespace kavo::domain

namespace kavo::application {

struct ResumableAgent {
  domain::AgentId agent_id;
  // As the manifest entry writes it, untrimmed.
  std::string name;
  domain::NodeId node_id;
  std::optional<std::string> conversation_id;
  bool was_running = false;
  bool resume_supported = false;
  friend bool operator==(const ResumableAgent&, const ResumableAgent&) = default;
};
using ListResumableAgentsOutput = std::vector<ResumableAgent>;

struct ListResumableAgentsPorts {
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::ProfileStore> profiles;
};

class ListResumableAgents {
 public:
  explicit ListResumableAgents(ListResumableAgentsPorts ports) : ports_(std::move(ports)) {}
  // One row per cell, layouts and leaves in order. Layouts or a manifest
  // that cannot be read list nothing; profiles that cannot be listed leave
  // every row without resume support.
  AppResult<ListResumableAgentsOutput> execute(const domain::Project& project);

 private:
  ListResumableAgentsPorts ports_;
};

}  // namespace kavo::application
