// Secrets, kept encrypted at rest.
//
// May be shared by several threads; every operation blocks (run it on a worker
// thread). A document that does not exist yet reads as its empty form; failures
// are StoreError unless the port names another error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the secret store.
struct SecretStoreError {
  struct Io {
    static constexpr std::string_view kText = "secret store io failed: {}";
    std::string text;
  };
  struct Crypto {
    static constexpr std::string_view kText = "secret store crypto failure: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(SecretStoreError, Io, Crypto);
};

// Secrets, kept encrypted at rest by the implementation.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<void, SecretStoreError> put(const SecretRef& ref, std::string_view secret) = 0;
  // None when nothing is stored; a secret that cannot be decrypted is
  // `Crypto`.
  virtual Result<std::optional<std::string>, SecretStoreError> get(const SecretRef& ref) = 0;
  // A reference with nothing stored under it is not an error.
  virtual Result<void, SecretStoreError> delete_(const SecretRef& ref) = 0;
};

}  // namespace kavo::domain
