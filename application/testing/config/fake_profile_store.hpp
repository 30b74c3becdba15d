// Agent profiles held in memory, for the configuration use cases' tests. Safe
// from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "application/testing/config/call_log.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

// Keeps the profiles in a list with the port's rules: save by id, refuse
// both OpenCode settings, NotFound for an unknown delete.
class FakeProfileStore final : public domain::ProfileStore {
 public:
  explicit FakeProfileStore(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}
  domain::StoreResult<std::vector<domain::AgentProfile>> list() override;
  domain::StoreResult<void> save(const domain::AgentProfile& profile) override;
  domain::StoreResult<void> delete_(domain::ProfileId id) override;
  domain::StoreResult<bool> is_configured() override;
  domain::StoreResult<void> mark_configured() override;

  void put(std::vector<domain::AgentProfile> profiles);
  std::vector<domain::AgentProfile> profiles() const;
  bool configured() const;

  std::optional<domain::StoreError> fail_list, fail_save, fail_delete;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::optional<std::vector<domain::AgentProfile>> profiles_;
};

}  // namespace config_fakes
}  // namespace kavo::application::testing
