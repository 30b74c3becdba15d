// Hands out one given handoff store (or nothing) for every root.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "application/conversation/providers.hpp"

namespace kavo::application::testing {

// Providers that hand out one given store (or nothing) for every root.
class FakeHandoffProvider final : public HandoffProvider {
 public:
  explicit FakeHandoffProvider(std::shared_ptr<domain::HandoffStore> store)
      : store_(std::move(store)) {}
  std::shared_ptr<domain::HandoffStore> handoff_store_for(std::string_view) override {
    ++calls;
    return store_;
  }
  int calls = 0;

 private:
  std::shared_ptr<domain::HandoffStore> store_;
};

}  // namespace kavo::application::testing
