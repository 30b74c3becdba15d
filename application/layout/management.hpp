// Listing, creating, renaming, deleting and activating a project's named
// layouts. Each changing use case writes the document under its lock, then
// publishes layoutChanged; a refusal writes and publishes nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "application/layout/store.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class EventBus;
class FileSystem;
class IdGenerator;
class ProjectStore;
}  // namespace kavo::domain

namespace kavo::application {

struct LayoutInfo {
  domain::LayoutId id;
  std::string name;
  LayoutKind kind = LayoutKind::Terminal;

  friend bool operator==(const LayoutInfo&, const LayoutInfo&) = default;
};

struct ListLayoutsOutput {
  std::vector<LayoutInfo> layouts;
  domain::LayoutId active_id;
};

struct ListLayoutsPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
};

class ListLayouts {
 public:
  explicit ListLayouts(ListLayoutsPorts ports) : ports_(std::move(ports)) {}
  AppResult<ListLayoutsOutput> execute(domain::ProjectId project);

 private:
  ListLayoutsPorts ports_;
};

struct CreateLayoutInput {
  domain::ProjectId project_id;
  std::string name;
  LayoutKind kind = LayoutKind::Terminal;
};

struct CreateLayoutOutput {
  domain::LayoutId layout_id;
};

struct CreateLayoutPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::EventBus> events;
};

class CreateLayout {
 public:
  explicit CreateLayout(CreateLayoutPorts ports) : ports_(std::move(ports)) {}
  // Appends an empty layout under the trimmed name and makes it active.
  AppResult<CreateLayoutOutput> execute(const CreateLayoutInput& input);

 private:
  CreateLayoutPorts ports_;
};

struct RenameLayoutPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EventBus> events;
};

class RenameLayout {
 public:
  explicit RenameLayout(RenameLayoutPorts ports) : ports_(std::move(ports)) {}
  // The id must name a layout: no fall-back to the active one.
  AppResult<void> execute(domain::ProjectId project, domain::LayoutId layout, std::string name);

 private:
  RenameLayoutPorts ports_;
};

struct DeleteLayoutOutput {
  domain::LayoutId active_id;
};

struct DeleteLayoutPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EventBus> events;
};

class DeleteLayout {
 public:
  explicit DeleteLayout(DeleteLayoutPorts ports) : ports_(std::move(ports)) {}
  // A deleted active layout passes the role to the first remaining one.
  AppResult<DeleteLayoutOutput> execute(domain::ProjectId project, domain::LayoutId layout);

 private:
  DeleteLayoutPorts ports_;
};

struct SetActiveLayoutOutput {
  domain::LayoutId active_id;
};

struct SetActiveLayoutPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EventBus> events;
};

class SetActiveLayout {
 public:
  explicit SetActiveLayout(SetActiveLayoutPorts ports) : ports_(std::move(ports)) {}
  // An id that names no layout leaves the active one; written either way.
  AppResult<SetActiveLayoutOutput> execute(domain::ProjectId project, domain::LayoutId layout);

 private:
  SetActiveLayoutPorts ports_;
};

}  // namespace kavo::application
