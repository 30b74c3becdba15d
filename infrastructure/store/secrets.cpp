#include "infrastructure/store/secrets.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "infrastructure/store/document_codec.hpp"
#include "json/codec.hpp"

namespace kavo::infrastructure::store::secrets {

constexpr auto json_schema(json::Tag<SecretsDoc>) {
  using R = SecretsDoc;
  return json::record<R>("SecretsDoc", json::required("version", &R::version),
                         json::required("entries", &R::entries));
}
KAVO_JSON_DEFINE(SecretsDoc)

using domain::SecretStoreError;
template <class T>
using SecretResult = Result<T, SecretStoreError>;

namespace {

SecretStoreError io(const domain::FsError& e) { return SecretStoreError::Io{e.message()}; }
SecretStoreError crypto(std::string text) { return SecretStoreError::Crypto{std::move(text)}; }

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string, std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected(std::string("odd number of digits"));
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const int v = hex_value(hex[i]);
    if (v < 0)
      return std::unexpected(fmt::format("invalid character '{}' at position {}", hex[i], i));
    out[i / 2] =
        static_cast<char>(i % 2 == 0 ? v << 4 : (static_cast<unsigned char>(out[i / 2]) | v));
  }
  return out;
}

Result<std::string, SecretStoreError> random_bytes(std::size_t n, std::string_view failure) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return std::unexpected(crypto(std::string(failure)));
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

SecretResult<std::string> seal(std::string_view key, std::string_view nonce,
                               std::string_view plain) {
  CipherCtx c;
  if (c.ctx == nullptr || key.size() != kKeyBytes || nonce.size() != kNonceBytes ||
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1)
    return std::unexpected(crypto("invalid key material"));
  std::string out(nonce);
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  int len = 0, tail = 0;
  if (EVP_EncryptUpdate(c.ctx, cipher, &len, bytes_of(plain), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(c.ctx, cipher + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + plain.size()) != 1)
    return std::unexpected(crypto("seal failed"));
  return to_hex(out);
}

SecretResult<std::string> open(std::string_view key, std::string_view hex) {
  auto raw = from_hex(hex);
  if (!raw) return std::unexpected(crypto(fmt::format("bad hex: {}", raw.error())));
  const std::string_view data = *raw;
  if (data.size() < kNonceBytes) return std::unexpected(crypto("ciphertext too short"));
  CipherCtx c;
  if (c.ctx == nullptr || key.size() != kKeyBytes ||
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(data)) != 1)
    return std::unexpected(crypto("invalid key material"));
  if (data.size() < kNonceBytes + kTagBytes) return std::unexpected(crypto("decryption failed"));
  const std::string_view cipher = data.substr(kNonceBytes, data.size() - kNonceBytes - kTagBytes);
  std::string tag(data.substr(data.size() - kTagBytes));
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0, tail = 0;
  if (EVP_DecryptUpdate(c.ctx, out, &len, bytes_of(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, out + len, &tail) != 1)
    return std::unexpected(crypto("decryption failed"));
  if (auto bad = document::utf8_error(plain))
    return std::unexpected(crypto(fmt::format("decrypted value is not utf8: {}", *bad)));
  return plain;
}

FsSecretStore::FsSecretStore(std::string base_dir, std::shared_ptr<domain::FileSystem> fs)
    : base_dir_(std::move(base_dir)), fs_(std::move(fs)) {}

std::string FsSecretStore::key_path() const { return document::join(base_dir_, {"secret.key"}); }

std::string FsSecretStore::doc_path() const { return document::join(base_dir_, {"secrets.json"}); }

SecretResult<std::optional<std::string>> FsSecretStore::read_key() {
  auto bytes = fs_->read(key_path());
  if (!bytes) {
    if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) return std::nullopt;
    return std::unexpected(io(bytes.error()));
  }
  if (bytes->size() != kKeyBytes) return std::unexpected(crypto("secret.key has wrong length"));
  return std::move(*bytes);
}

SecretResult<std::string> FsSecretStore::load_or_init_key() {
  if (auto key = KAVO_TRY(read_key())) return std::move(*key);
  const std::string key = KAVO_TRY(random_bytes(kKeyBytes, "failed to generate secret key"));
  const std::string folder(document::trim_root(base_dir_));
  if (auto made = fs_->create_dir_all(folder); !made) return std::unexpected(io(made.error()));

  // The key is private from its first byte, complete on disk before it gets
  // its name, and link(2) never replaces a key another process made.
  std::string tmp = document::join(folder, {".secret.key.XXXXXX"});
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(io(map_io(tmp, errno)));
  const auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(io(map_io(key_path(), err)));
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  for (std::size_t done = 0; done < key.size();) {
    const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  const int linked = ::link(tmp.c_str(), key_path().c_str()) == 0 ? 0 : errno;
  ::unlink(tmp.c_str());
  if (linked == EEXIST) {
    if (auto theirs = KAVO_TRY(read_key())) return std::move(*theirs);
    return std::unexpected(crypto("secret.key has wrong length"));
  }
  if (linked != 0) return std::unexpected(io(map_io(key_path(), linked)));
  return key;
}

SecretResult<SecretsDoc> FsSecretStore::read_doc() {
  auto bytes = fs_->read(doc_path());
  if (!bytes) {
    if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) return SecretsDoc{};
    return std::unexpected(io(bytes.error()));
  }
  auto doc = json::read<SecretsDoc>(*bytes);
  if (!doc)
    return std::unexpected(
        SecretStoreError::Io{fmt::format("secrets.json parse error: {}", doc.error().text())});
  return std::move(*doc);
}

SecretResult<void> FsSecretStore::write_doc(const SecretsDoc& doc) {
  if (auto made = fs_->create_dir_all(document::trim_root(base_dir_)); !made)
    return std::unexpected(io(made.error()));
  // The key is written once, so a mode loosened since is mended here.
  if (auto kept = document::keep_private(key_path()); !kept)
    return std::unexpected(io(kept.error()));
  const std::string text = json::write(doc);
  if (auto fits = domain::fits_document_read(doc_path(), text.size()); !fits)
    return std::unexpected(io(fits.error()));
  if (auto written = replace_file(doc_path(), text, FileMode::Private); !written)
    return std::unexpected(io(written.error()));
  return {};
}

SecretResult<void> FsSecretStore::put(const domain::SecretRef& ref, std::string_view secret) {
  const auto held = document::lock(doc_path());
  SecretsDoc doc = KAVO_TRY(read_doc());
  // A new key beside values sealed under the lost one would leave the
  // document under two keys, and the lost one's restore would break the new.
  if (!doc.entries.empty() && !KAVO_TRY(read_key()))
    return std::unexpected(crypto(fmt::format(
        "{} is missing while {} holds {} sealed entries: restore the key before storing another",
        key_path(), doc_path(), doc.entries.size())));
  const std::string key = KAVO_TRY(load_or_init_key());
  const std::string nonce = KAVO_TRY(random_bytes(kNonceBytes, "failed to generate nonce"));
  doc.entries.insert_or_assign(ref.text(), KAVO_TRY(seal(key, nonce, secret)));
  return write_doc(doc);
}

SecretResult<std::optional<std::string>> FsSecretStore::get(const domain::SecretRef& ref) {
  const SecretsDoc doc = KAVO_TRY(read_doc());
  auto it = doc.entries.find(ref.text());
  if (it == doc.entries.end()) return std::nullopt;
  auto key = KAVO_TRY(read_key());
  // Without the key it was sealed under, no value can open.
  if (!key) return std::unexpected(crypto("decryption failed"));
  return KAVO_TRY(open(*key, it->second));
}

SecretResult<void> FsSecretStore::delete_(const domain::SecretRef& ref) {
  const auto held = document::lock(doc_path());
  SecretsDoc doc = KAVO_TRY(read_doc());
  doc.entries.erase(ref.text());
  return write_doc(doc);
}

}  // namespace kavo::infrastructure::store::secrets
