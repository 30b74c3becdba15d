// Two of the steps that bring a project's persisted work in line with the
// running process when the project opens: agent cells duplicated across a
// layout, and live-state rows of agents that no longer run.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "application/error.hpp"
#include "application/terminal/registry.hpp"
#include "domain/ids.hpp"
#include "domain/ports/live_state_store.hpp"

namespace kavo::backend::core {

class ReconcileLayouts {
 public:
  ReconcileLayouts(std::shared_ptr<domain::ProjectStore> projects,
                   std::shared_ptr<domain::FileSystem> fs)
      : projects_(std::move(projects)), fs_(std::move(fs)) {}
  // Leaves each agent in one cell per layout; writes the document only when
  // a tree changed.
  application::AppResult<void> execute(domain::ProjectId project);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<domain::FileSystem> fs_;
};

class AppReconcileLiveState {
 public:
  // The live-state store of a project root.
  using StoreFor =
      std::function<std::unique_ptr<domain::LiveStateStore>(std::string_view project_root)>;

  AppReconcileLiveState(std::shared_ptr<domain::ProjectStore> projects,
                        std::shared_ptr<application::LiveAgentRegistry> live,
                        std::shared_ptr<domain::Clock> clock, StoreFor store_for)
      : projects_(std::move(projects)),
        live_(std::move(live)),
        clock_(std::move(clock)),
        store_for_(std::move(store_for)) {}
  // Active rows of agents without a live session in the project go back to
  // idle, marked stale; the first failed write ends the step.
  application::AppResult<void> execute(domain::ProjectId project);

 private:
  std::shared_ptr<domain::ProjectStore> projects_;
  std::shared_ptr<application::LiveAgentRegistry> live_;
  std::shared_ptr<domain::Clock> clock_;
  StoreFor store_for_;
};

}  // namespace kavo::backend::core
