// Agent profiles the test sets, for the agent launch tests. Safe from several
// threads.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace launch_fakes {

class FakeProfileStore final : public domain::ProfileStore {
 public:
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile& profile) override;
  domain::StoreResult<void> delete_(domain::ProfileId id) override;
  domain::StoreResult<bool> is_configured() override { return true; }
  domain::StoreResult<void> mark_configured() override { return {}; }

  std::vector<domain::AgentProfile> profiles;
  std::optional<domain::StoreError> fail_list;
  std::atomic<int> lists = 0;

 private:
  std::mutex mutex_;
};

}  // namespace launch_fakes
}  // namespace kavo::application::testing
