// Opening and listing registered projects. Opening reads the project's own
// documents but never fails because of them: an unreadable meta document or
// agent manifest is answered as absent.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "application/error.hpp"
#include "application/project/meta.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class ProjectStore;
class FileSystem;
}  // namespace kavo::domain

namespace kavo::application {

struct OpenProjectOutput {
  domain::Project project;
  std::optional<ProjectMeta> meta;
  std::optional<domain::AgentManifest> manifest;
};

struct OpenProjectPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
};

class OpenProject {
 public:
  explicit OpenProject(OpenProjectPorts ports) : ports_(std::move(ports)) {}

  AppResult<OpenProjectOutput> execute(domain::ProjectId id);

 private:
  OpenProjectPorts ports_;
};

struct ListProjectsOutput {
  std::vector<domain::Project> projects;
};

struct ListProjectsPorts {
  std::shared_ptr<domain::ProjectStore> projects;
};

class ListProjects {
 public:
  explicit ListProjects(ListProjectsPorts ports) : ports_(std::move(ports)) {}

  // In the store's order.
  AppResult<ListProjectsOutput> execute();

 private:
  ListProjectsPorts ports_;
};

}  // namespace kavo::application
