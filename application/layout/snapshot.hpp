// Records in a project's layouts, for every cell that holds an agent,
// whether a terminal session runs in that cell now (`agentWasRunning`).
// Run when a project closes and when the application shuts down.
#pragma once

#include <cstdint>
#include <memory>

#include "application/error.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class ProjectStore;
class FileSystem;
}  // namespace kavo::domain

namespace kavo::application {

class LiveAgentRegistry;

struct SnapshotCounts {
  std::uint32_t running = 0;
  std::uint32_t not_running = 0;

  friend bool operator==(const SnapshotCounts&, const SnapshotCounts&) = default;
};

struct SnapshotRunningAgentsPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<LiveAgentRegistry> live;
};

class SnapshotRunningAgents {
 public:
  explicit SnapshotRunningAgents(SnapshotRunningAgentsPorts ports) : ports_(std::move(ports)) {}

  // Asks per cell, so an agent running in another cell than its own leaves
  // its own cell "not running". Writes through the locked layouts update,
  // and only when some layout has an agent cell.
  AppResult<SnapshotCounts> execute(domain::ProjectId project_id);

 private:
  SnapshotRunningAgentsPorts ports_;
};

}  // namespace kavo::application
