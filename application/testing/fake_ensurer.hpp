// A local model server ensurer that answers what the test gave it.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "application/agent/lifecycle/local_model_server.hpp"
#include "domain/ids.hpp"

namespace kavo::application::testing {

// Answers `result` after `delay`, counting its runs.
class FakeEnsurer final : public LocalModelServerEnsurer {
 public:
  explicit FakeEnsurer(EnsureResult result) : result_(std::move(result)) {}
  EnsureResult execute_inner(domain::LocalModelServerId id) override;

  // Runs before answering: a delay, or a wait for other launches.
  std::function<void(domain::LocalModelServerId)> before;
  std::atomic<int> runs = 0;

 private:
  EnsureResult result_;
};

}  // namespace kavo::application::testing
