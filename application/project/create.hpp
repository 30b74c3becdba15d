// Turning a folder into a registered project: its `.kavoi/` folder, its
// meta document, its registry entry and the `projectCreated` event.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application/error.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class ProjectStore;
class FileSystem;
class IdGenerator;
class Clock;
class EventBus;
}  // namespace kavo::domain

namespace kavo::application {

struct CreateProjectInput {
  std::string name;
  // Kept as given: not trimmed, not normalised.
  std::string root;
  // Absent means local.
  std::optional<domain::RemoteRef> remote;
  // Recorded in the meta document only.
  std::optional<std::string> default_profile_id;
};

struct CreateProjectOutput {
  domain::Project project;
};

struct CreateProjectPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class CreateProject {
 public:
  explicit CreateProject(CreateProjectPorts ports) : ports_(std::move(ports)) {}

  // Nothing written is undone when a later step fails.
  AppResult<CreateProjectOutput> execute(const CreateProjectInput& input);

 private:
  CreateProjectPorts ports_;
  // From the duplicate check to the registration one creation at a time,
  // so that two creations of one root cannot both pass the check.
  std::mutex mutex_;
};

}  // namespace kavo::application
