// The agent processes of this run: which project and requester each agent
// program's process id belongs to, so that the MCP server can tell which
// agent is calling from the peer's process id (or one of its ancestors).
//
// Whatever starts an agent process registers it and removes it when it
// ends. A process that ended without being removed (it exited by itself)
// is never answered, also when its id is reused by another process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/ids.hpp"

namespace kavo::domain {

struct AgentProcess {
  ProjectId project_id;
  // The agent id text, as the launched agent's MCP wiring names it.
  std::string requester;

  friend bool operator==(const AgentProcess&, const AgentProcess&) = default;
};

// Safe from any thread; never blocks beyond a short lock.
class AgentProcessRegistry {
 public:
  virtual ~AgentProcessRegistry() = default;
  // Replaces what was registered for the id.
  virtual void register_process(std::int32_t pid, AgentProcess process) = 0;
  // Nothing happens for an id that is not registered.
  virtual void remove_process(std::int32_t pid) = 0;
  virtual std::optional<AgentProcess> find(std::int32_t pid) = 0;
};

}  // namespace kavo::domain
