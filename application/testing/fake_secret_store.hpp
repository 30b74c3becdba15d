// Secrets held in memory. Safe from several threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application/testing/call_log.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/secret.hpp"

namespace kavo::application::testing {

class FakeSecretStore final : public domain::SecretStore {
 public:
  explicit FakeSecretStore(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}
  Result<void, domain::SecretStoreError> put(const domain::SecretRef& ref,
                                             std::string_view secret) override;
  Result<std::optional<std::string>, domain::SecretStoreError> get(
      const domain::SecretRef& ref) override;
  Result<void, domain::SecretStoreError> delete_(const domain::SecretRef& ref) override;

  std::map<std::string, std::string> secrets() const;
  std::optional<domain::SecretStoreError> fail_put, fail_delete;

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

}  // namespace kavo::application::testing
