// Agent templates held in memory. Safe from several threads.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "domain/agent/template.hpp"
#include "domain/ports/template_store.hpp"

namespace kavo::application::testing {

// Templates in first-save order, with the port's rules.
class FakeTemplateStore final : public domain::TemplateStore {
 public:
  domain::StoreResult<std::vector<domain::AgentTemplate>> list() override;
  domain::StoreResult<domain::AgentTemplate> get(domain::TemplateId id) override;
  domain::StoreResult<void> save(const domain::AgentTemplate& t) override;
  domain::StoreResult<void> delete_(domain::TemplateId id) override;

  std::vector<domain::AgentTemplate> templates() const;
  int saves() const;
  std::optional<domain::StoreError> fail_get, fail_save;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::AgentTemplate> templates_;
  int saves_ = 0;
};

}  // namespace kavo::application::testing
