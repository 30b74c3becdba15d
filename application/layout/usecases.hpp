// Reading one named layout's tree and editing it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/layout/tree.hpp"

namespace kavo::domain {
class EventBus;
class FileSystem;
class ProjectStore;
}  // namespace kavo::domain

namespace kavo::application {

// One edit of a layout tree; node ids come from the client.
struct LayoutOperation {
  struct Split {
    domain::NodeId target;
    domain::layout::Direction direction = domain::layout::Direction::Row;
    domain::NodeId new_leaf;
    domain::NodeId container;
  };
  struct Merge {
    domain::NodeId container;
    std::size_t keep_index = 0;
  };
  struct Resize {
    domain::NodeId container;
    std::vector<float> weights;
  };
  struct MoveSession {
    domain::NodeId from;
    domain::NodeId to;
  };
  struct SetSession {
    domain::NodeId target;
    std::optional<domain::SessionId> session;
  };
  struct SetCellAgent {
    domain::NodeId target;
    std::optional<domain::AgentId> agent;
  };
  struct SetCellConversation {
    domain::NodeId target;
    std::optional<std::string> conversation_id;
  };
  using Variant = std::variant<Split, Merge, Resize, MoveSession, SetSession, SetCellAgent,
                               SetCellConversation>;

  template <AlternativeOf<Variant> V>
  LayoutOperation(V&& v) : value(std::forward<V>(v)) {}

  // The new validated tree; a missing node is `NotFound` "layout node {}",
  // any other refusal `Invalid` with the layout error's text.
  AppResult<domain::layout::LayoutTree> apply(const domain::layout::LayoutTree& tree) const;

  Variant value;
};

struct LoadLayoutPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
};

class LoadLayout {
 public:
  explicit LoadLayout(LoadLayoutPorts ports) : ports_(std::move(ports)) {}
  // The requested layout's tree, or the active one's when none is named or
  // the id names no layout.
  AppResult<domain::layout::LayoutTree> execute(domain::ProjectId project,
                                                std::optional<domain::LayoutId> layout);

 private:
  LoadLayoutPorts ports_;
};

struct MutateLayoutInput {
  domain::ProjectId project_id;
  std::optional<domain::LayoutId> layout_id;
  LayoutOperation operation;
};

struct MutateLayoutPorts {
  std::shared_ptr<domain::ProjectStore> projects;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EventBus> events;
};

class MutateLayout {
 public:
  explicit MutateLayout(MutateLayoutPorts ports) : ports_(std::move(ports)) {}
  // Edits the chosen layout (as LoadLayout chooses), writes the document
  // and publishes layoutChanged; answers the new tree.
  AppResult<domain::layout::LayoutTree> execute(const MutateLayoutInput& input);

 private:
  MutateLayoutPorts ports_;
};

}  // namespace kavo::application
