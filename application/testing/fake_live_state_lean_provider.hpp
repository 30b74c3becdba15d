// Hands out one given live state reader for every root.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "application/agent/lifecycle/launch_providers.hpp"

namespace kavo::application::testing {

class FakeLiveStateLeanProvider final : public LiveStateLeanProvider {
 public:
  explicit FakeLiveStateLeanProvider(std::shared_ptr<GetLiveStateLean> reader)
      : reader_(std::move(reader)) {}
  std::shared_ptr<GetLiveStateLean> live_state_lean_for(std::string_view) override {
    return reader_;
  }

 private:
  std::shared_ptr<GetLiveStateLean> reader_;
};

}  // namespace kavo::application::testing
