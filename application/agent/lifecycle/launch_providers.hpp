// Project-scoped providers of the launch: each takes a project's root folder
// and gives that project's provider-session store or lean live-state reader,
// or nothing. The composition root builds a new one per call.
#pragma once

#include <memory>
#include <string_view>

namespace kavo::domain {
class ProviderSessionStore;
}

namespace kavo::application {

class GetLiveStateLean;

class ProviderSessionProvider {
 public:
  virtual ~ProviderSessionProvider() = default;
  virtual std::shared_ptr<domain::ProviderSessionStore> provider_session_store_for(
      std::string_view root) = 0;
};

class LiveStateLeanProvider {
 public:
  virtual ~LiveStateLeanProvider() = default;
  virtual std::shared_ptr<GetLiveStateLean> live_state_lean_for(std::string_view root) = 0;
};

}  // namespace kavo::application
