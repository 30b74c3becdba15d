// Agent profiles the test sets, for the project, ticket and sprint tests.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "application/testing/project/call_log.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace project_fakes {

class FakeProfileStore final : public domain::ProfileStore {
 public:
  explicit FakeProfileStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile&) override { return {}; }
  domain::StoreResult<void> delete_(domain::ProfileId) override { return {}; }
  domain::StoreResult<bool> is_configured() override { return true; }
  domain::StoreResult<void> mark_configured() override { return {}; }
  std::vector<domain::AgentProfile> profiles;
  std::optional<domain::StoreError> fail;

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace project_fakes
}  // namespace kavo::application::testing
