#include "application/testing/fake_secret_store.hpp"

namespace kavo::application::testing {

Result<void, domain::SecretStoreError> FakeSecretStore::put(const domain::SecretRef& ref,
                                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  log_->add("secrets.put " + ref.text());
  if (auto e = std::exchange(fail_put, std::nullopt)) return std::unexpected(*e);
  secrets_.insert_or_assign(ref.text(), std::string(secret));
  return {};
}

Result<std::optional<std::string>, domain::SecretStoreError> FakeSecretStore::get(
    const domain::SecretRef& ref) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(ref.text());
  return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

Result<void, domain::SecretStoreError> FakeSecretStore::delete_(const domain::SecretRef& ref) {
  std::lock_guard lock(mutex_);
  log_->add("secrets.delete " + ref.text());
  if (auto e = std::exchange(fail_delete, std::nullopt)) return std::unexpected(*e);
  secrets_.erase(ref.text());
  return {};
}

std::map<std::string, std::string> FakeSecretStore::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

}  // namespace kavo::application::testing
