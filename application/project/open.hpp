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

class OpenProject {
 public:
  OpenProject(std::shared_ptr<domain::ProjectStore> projects,
              std::shared_ptr<domain::FileSystem> fs)
      : projects_(std::move(projects)), fs_(std::move(fs)) {}

  AppResult<OpenProjectOutput> execute(domain::ProjectId id);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
};

struct ListProjectsOutput {
  std::vector<domain::Project> projects;
};

class ListProjects {
 public:
  explicit ListProjects(std::shared_ptr<domain::ProjectStore> projects)
      : projects_(std::move(projects)) {}

  // In the store's order.
  AppResult<ListProjectsOutput> execute();

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
};

}  // namespace kavo::application
