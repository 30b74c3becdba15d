// Hands out one given provider session store for every root.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "application/agent/lifecycle/launch_providers.hpp"

namespace kavo::application::testing {

class FakeProviderSessionProvider final : public ProviderSessionProvider {
 public:
  explicit FakeProviderSessionProvider(std::shared_ptr<domain::ProviderSessionStore> store)
      : store_(std::move(store)) {}
  std::shared_ptr<domain::ProviderSessionStore> provider_session_store_for(
      std::string_view) override {
    return store_;
  }

 private:
  std::shared_ptr<domain::ProviderSessionStore> store_;
};

}  // namespace kavo::application::testing
