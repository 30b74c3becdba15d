// A background runner that records its spawns and cancels, for use-case tests.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/background_task_runner.hpp"

namespace kavo::application::testing {

using domain::BackgroundTaskPortError;
using domain::TaskId;

// Records every spawn and cancel; fails once when told to.
class FakeRunner final : public domain::BackgroundTaskRunner {
 public:
  Result<void, BackgroundTaskPortError> spawn(const domain::BackgroundTaskSpec& spec) override {
    spawned.push_back(spec);
    if (auto e = std::exchange(fail_spawn, std::nullopt)) return std::unexpected(*e);
    return {};
  }
  Result<void, BackgroundTaskPortError> cancel(TaskId id) override {
    cancelled.push_back(id);
    if (auto e = std::exchange(fail_cancel, std::nullopt)) return std::unexpected(*e);
    return {};
  }
  std::unique_ptr<domain::CompletionStream> subscribe_completions() override { return nullptr; }
  std::vector<domain::BackgroundTaskSpec> spawned;
  std::vector<TaskId> cancelled;
  std::optional<BackgroundTaskPortError> fail_spawn, fail_cancel;
};

}  // namespace kavo::application::testing
