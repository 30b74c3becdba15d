#include "application/testing/fake_template_store.hpp"

namespace kavo::application::testing {

domain::StoreResult<std::vector<domain::AgentTemplate>> FakeTemplateStore::list() {
  std::lock_guard lock(mutex_);
  return templates_;
}

domain::StoreResult<domain::AgentTemplate> FakeTemplateStore::get(domain::TemplateId id) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_get, std::nullopt)) return std::unexpected(*e);
  for (const auto& t : templates_)
    if (t.id == id) return t;
  return std::unexpected(domain::StoreError::NotFound{});
}

domain::StoreResult<void> FakeTemplateStore::save(const domain::AgentTemplate& t) {
  std::lock_guard lock(mutex_);
  if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
  ++saves_;
  for (auto& stored : templates_)
    if (stored.id == t.id) {
      stored = t;
      return {};
    }
  templates_.push_back(t);
  return {};
}

domain::StoreResult<void> FakeTemplateStore::delete_(domain::TemplateId id) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(templates_, [&](const auto& t) { return t.id == id; }) == 0)
    return std::unexpected(domain::StoreError::NotFound{});
  return {};
}

std::vector<domain::AgentTemplate> FakeTemplateStore::templates() const {
  std::lock_guard lock(mutex_);
  return templates_;
}

int FakeTemplateStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

}  // namespace kavo::application::testing
