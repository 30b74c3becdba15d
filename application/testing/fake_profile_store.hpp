// Agent profiles held in memory. Safe from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "application/testing/call_log.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"

namespace kavo::application::testing {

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

  // Each answered once, or by every call while `repeat_failures` is set.
  std::optional<domain::StoreError> fail_list, fail_save, fail_delete;
  bool repeat_failures = false;

 private:
  std::optional<domain::StoreError> failure(std::optional<domain::StoreError>& slot);

  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::optional<std::vector<domain::AgentProfile>> profiles_;
};

}  // namespace kavo::application::testing
