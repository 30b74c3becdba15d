// An agent's launch as the doors make it, with the steps around the launch
// itself: its run folders brought up to date and its MCP runtime before,
// its size kept for a resume after a session limit and its turns watched
// after. The window's launch and a profile change's relaunch both take it,
// so an agent comes back as it first started.
//
// Made with the launcher, before the runtime module exists; bound to it
// once the core has made it. Unbound, it is the launch alone.
#pragma once

#include <memory>
#include <mutex>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/error.hpp"

namespace kavo::backend::core {

class ProjectRuntime;

class DoorLaunch {
 public:
  explicit DoorLaunch(std::shared_ptr<application::LaunchAgent> launch)
      : launch_(std::move(launch)) {}

  void bind(std::shared_ptr<ProjectRuntime> runtime);
  application::AppResult<application::LaunchAgentOutput> execute(
      application::LaunchAgentInput in) const;

 private:
  std::shared_ptr<application::LaunchAgent> launch_;
  mutable std::mutex mutex_;
  // Weak: the core owns the runtime and ends it at its shutdown.
  std::weak_ptr<ProjectRuntime> runtime_;
};

}  // namespace kavo::backend::core
