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

class ListLayouts {
 public:
  ListLayouts(std::shared_ptr<domain::ProjectStore> projects,
              std::shared_ptr<domain::FileSystem> fs)
      : projects_(std::move(projects)), fs_(std::move(fs)) {}
  AppResult<ListLayoutsOutput> execute(domain::ProjectId project);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
};

struct CreateLayoutInput {
  domain::ProjectId project_id;
  std::string name;
  LayoutKind kind = LayoutKind::Terminal;
};

struct CreateLayoutOutput {
  domain::LayoutId layout_id;
};

class CreateLayout {
 public:
  CreateLayout(std::shared_ptr<domain::ProjectStore> projects,
               std::shared_ptr<domain::FileSystem> fs, std::shared_ptr<domain::IdGenerator> ids,
               std::shared_ptr<domain::EventBus> events)
      : projects_(std::move(projects)),
        fs_(std::move(fs)),
        ids_(std::move(ids)),
        events_(std::move(events)) {}
  // Appends an empty layout under the trimmed name and makes it active.
  AppResult<CreateLayoutOutput> execute(const CreateLayoutInput& input);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
  std::shared_ptr<domain::IdGenerator> ids_;
  std::shared_ptr<domain::EventBus> events_;
};

class RenameLayout {
 public:
  RenameLayout(std::shared_ptr<domain::ProjectStore> projects,
               std::shared_ptr<domain::FileSystem> fs, std::shared_ptr<domain::EventBus> events)
      : projects_(std::move(projects)), fs_(std::move(fs)), events_(std::move(events)) {}
  // The id must name a layout: no fall-back to the active one.
  AppResult<void> execute(domain::ProjectId project, domain::LayoutId layout, std::string name);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
  std::shared_ptr<domain::EventBus> events_;
};

struct DeleteLayoutOutput {
  domain::LayoutId active_id;
};

class DeleteLayout {
 public:
  DeleteLayout(std::shared_ptr<domain::ProjectStore> projects,
               std::shared_ptr<domain::FileSystem> fs, std::shared_ptr<domain::EventBus> events)
      : projects_(std::move(projects)), fs_(std::move(fs)), events_(std::move(events)) {}
  // A deleted active layout passes the role to the first remaining one.
  AppResult<DeleteLayoutOutput> execute(domain::ProjectId project, domain::LayoutId layout);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
  std::shared_ptr<domain::EventBus> events_;
};

struct SetActiveLayoutOutput {
  domain::LayoutId active_id;
};

class SetActiveLayout {
 public:
  SetActiveLayout(std::shared_ptr<domain::ProjectStore> projects,
                  std::shared_ptr<domain::FileSystem> fs, std::shared_ptr<domain::EventBus> events)
      : projects_(std::move(projects)), fs_(std::move(fs)), events_(std::move(events)) {}
  // An id that names no layout leaves the active one; written either way.
  AppResult<SetActiveLayoutOutput> execute(domain::ProjectId project, domain::LayoutId layout);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
  std::shared_ptr<domain::EventBus> events_;
};

}  // namespace kavo::application
