// Named secrets sealed with AES-256-GCM under one 32-byte key of the user
// data folder ("<base>/secret.key"); the sealed values live in
// "<base>/secrets.json" as lower-case hexadecimal nonce ‖ ciphertext ‖ tag.
// Both files are private (0600). The key is made once and never replaced:
// losing or replacing it would make every stored value unreadable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/secret_store.hpp"
#include "domain/secret.hpp"
#include "json/declare.hpp"

namespace kavo::infrastructure::store::secrets {

struct SecretsDoc {
  // Written back as read.
  std::uint32_t version = 1;
  // Name to sealed value; written in byte order of the names.
  std::map<std::string, std::string> entries;

  friend bool operator==(const SecretsDoc&, const SecretsDoc&) = default;
};

KAVO_JSON_CODEC(SecretsDoc);

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

class FsSecretStore final : public domain::SecretStore {
 public:
  FsSecretStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs);

  // Makes the key at the first call. Holds the document's lock from its
  // read to its write.
  Result<void, domain::SecretStoreError> put(const domain::SecretRef& ref,
                                             std::string_view secret) override;
  // Never makes a key: stored values without one fail to open.
  Result<std::optional<std::string>, domain::SecretStoreError> get(
      const domain::SecretRef& ref) override;
  // Rewrites the document even when the name was absent.
  Result<void, domain::SecretStoreError> delete_(const domain::SecretRef& ref) override;

  std::string key_path() const;
  std::string doc_path() const;
  // The key, made private and linked in place when there is none; when two
  // processes race, both end with the one that was linked first.
  Result<std::string, domain::SecretStoreError> load_or_init_key();
  Result<SecretsDoc, domain::SecretStoreError> read_doc();
  Result<void, domain::SecretStoreError> write_doc(const SecretsDoc& doc);

 private:
  // The stored key; none when the file is missing.
  Result<std::optional<std::string>, domain::SecretStoreError> read_key();

  std::string base_dir_;
  std::shared_ptr<domain::FileSystem> fs_;
};

// Seals `plain` under `key` with `nonce` (12 bytes): the hexadecimal text
// of nonce ‖ ciphertext ‖ tag.
Result<std::string, domain::SecretStoreError> seal(std::string_view key, std::string_view nonce,
                                                   std::string_view plain);
// Opens a value that `seal` made, digits of either case.
Result<std::string, domain::SecretStoreError> open(std::string_view key, std::string_view hex);

}  // namespace kavo::infrastructure::store::secrets
