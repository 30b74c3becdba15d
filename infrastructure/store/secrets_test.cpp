// The encrypted secret store on real files, its seals checked against a
// plain EVP call.
#include "infrastructure/store/secrets.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store::secrets {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// The value looked up, "<none>", or the error's text.
std::string got(const Result<std::optional<std::string>, domain::SecretStoreError>& r) {
  if (!r) return r.error().message();
  return r->value_or("<none>");
}

struct Fixture {
  TempDir dir;
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
  FsSecretStore store{dir / "data//", fs};
  std::string stored(const std::string& name) {
    return json::read<SecretsDoc>(slurp(dir / "data/secrets.json"))->entries.at(name);
  }
  void set_stored(const std::string& name, const std::string& value) {
    auto doc = *json::read<SecretsDoc>(slurp(dir / "data/secrets.json"));
    doc.entries[name] = value;
    spit(dir / "data/secrets.json", json::write(doc));
  }
};

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// What any AES-256-GCM implementation makes of nonce ‖ ciphertext ‖ tag.
std::optional<std::string> evp_open(const std::string& key, const std::string& sealed) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
  const int n = static_cast<int>(sealed.size()) - 28;
  std::string plain(static_cast<std::size_t>(n), '\0');
  std::string tag = sealed.substr(sealed.size() - 16);
  int len = 0, tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, s) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, s + 12, n) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

TEST(SecretStore, FirstPutMakesAPrivateKeyAndAPrivateDocument) {
  Fixture f;
  EXPECT_EQ(got(f.store.get(domain::SecretRef("absent"))), "<none>");
  EXPECT_FALSE(testing::exists(f.dir / "data")) << "a lookup makes no key";

  ASSERT_TRUE(f.store.put(domain::SecretRef("openai"), "sk-123"));
  ASSERT_TRUE(f.store.put(domain::SecretRef("anthropic"), ""));
  const std::string key = slurp(f.dir / "data/secret.key");
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(testing::mode_of(f.dir / "data/secret.key"), 0600u);
  EXPECT_EQ(testing::mode_of(f.dir / "data/secrets.json"), 0600u);
  EXPECT_EQ(testing::names_in(f.dir / "data"),
            (std::vector<std::string>{".secrets.json.lock", "secret.key", "secrets.json"}));

  const std::string openai = f.stored("openai"), anthropic = f.stored("anthropic");
  EXPECT_EQ(openai.size(), 2 * (28 + 6u));
  EXPECT_EQ(anthropic.size(), 56u);
  EXPECT_EQ(openai.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Names in byte order, whatever the order of the puts.
  EXPECT_EQ(slurp(f.dir / "data/secrets.json"),
            fmt::format("{{\n  \"version\": 1,\n  \"entries\": {{\n    \"anthropic\": \"{}\",\n"
                        "    \"openai\": \"{}\"\n  }}\n}}",
                        anthropic, openai));
  EXPECT_EQ(evp_open(key, unhex(openai)), "sk-123");
  EXPECT_EQ(evp_open(key, unhex(anthropic)), "");
  EXPECT_EQ(got(f.store.get(domain::SecretRef("openai"))), "sk-123");
  EXPECT_EQ(got(f.store.get(domain::SecretRef("anthropic"))), "");

  ASSERT_TRUE(f.store.put(domain::SecretRef("openai"), "sk-123"));
  EXPECT_NE(f.stored("openai"), openai) << "a fresh nonce each time";
  EXPECT_EQ(slurp(f.dir / "data/secret.key"), key) << "the key is never replaced";
}

TEST(SecretStore, ChangedOrMalformedValuesFailToOpen) {
  Fixture f;
  ASSERT_TRUE(f.store.put(domain::SecretRef("k"), "value"));
  const std::string good = f.stored("k");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.set_stored("k", upper);
  EXPECT_EQ(got(f.store.get(domain::SecretRef("k"))), "value");

  // Every digit guards the value: nonce, ciphertext and tag alike.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string changed = good;
    changed[i] = changed[i] == '0' ? '1' : '0';
    f.set_stored("k", changed);
    EXPECT_EQ(message(f.store.get(domain::SecretRef("k"))),
              "secret store crypto failure: decryption failed")
        << i;
  }
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {good.substr(0, 22), "ciphertext too short"},
      {good.substr(0, 24), "decryption failed"},
      {good.substr(0, 54), "decryption failed"},
      {good.substr(1), "bad hex: odd number of digits"},
      {"zz" + good.substr(2), "bad hex: invalid character 'z' at position 0"},
  };
  for (const Case& c : cases) {
    f.set_stored("k", c.value);
    EXPECT_EQ(message(f.store.get(domain::SecretRef("k"))),
              "secret store crypto failure: " + c.error)
        << c.value;
  }

  // A value that opens but is not text.
  const std::string key = slurp(f.dir / "data/secret.key");
  f.set_stored("k", *seal(key, std::string(12, '\1'), "ok\xff"));
  EXPECT_EQ(message(f.store.get(domain::SecretRef("k"))),
            "secret store crypto failure: decrypted value is not utf8: invalid utf-8 sequence "
            "from index 2");
}

TEST(SecretStore, KeyFileProblems) {
  for (const std::size_t size : {31u, 33u}) {
    Fixture f;
    ASSERT_TRUE(f.store.put(domain::SecretRef("k"), "v"));
    const std::string doc = slurp(f.dir / "data/secrets.json");
    spit(f.dir / "data/secret.key", std::string(size, 'k'));
    const std::string want = "secret store crypto failure: secret.key has wrong length";
    EXPECT_EQ(message(f.store.put(domain::SecretRef("k2"), "v")), want);
    EXPECT_EQ(message(f.store.get(domain::SecretRef("k"))), want);
    EXPECT_EQ(slurp(f.dir / "data/secrets.json"), doc);
  }

  // Entries without a key: no key is made, nothing is written, and the
  // values stay sealed under the key that is gone.
  Fixture f;
  ASSERT_TRUE(f.store.put(domain::SecretRef("k"), "v"));
  std::filesystem::remove(f.dir / "data/secret.key");
  EXPECT_EQ(message(f.store.get(domain::SecretRef("k"))),
            "secret store crypto failure: decryption failed");
  EXPECT_FALSE(testing::exists(f.dir / "data/secret.key"));
  // A put would seal beside them under a new key: refused, naming the key.
  const std::string doc = slurp(f.dir / "data/secrets.json");
  for (const char* name : {"k2", "k"})
    EXPECT_EQ(message(f.store.put(domain::SecretRef(name), "w")),
              fmt::format("secret store crypto failure: {0}/data/secret.key is missing while "
                          "{0}/data/secrets.json holds 1 sealed entries: restore the key before "
                          "storing another",
                          f.dir.path()))
        << name;
  EXPECT_FALSE(testing::exists(f.dir / "data/secret.key"));
  EXPECT_EQ(slurp(f.dir / "data/secrets.json"), doc);
  // Once nothing is sealed any more, a put makes a key again.
  ASSERT_TRUE(f.store.delete_(domain::SecretRef("k")));
  EXPECT_EQ(message(f.store.put(domain::SecretRef("k2"), "w")), "ok");
  EXPECT_EQ(got(f.store.get(domain::SecretRef("k2"))), "w");

  spit(f.dir / "data/secrets.json", "{\"version\":1}");
  EXPECT_TRUE(message(f.store.get(domain::SecretRef("k")))
                  .starts_with("secret store io failed: secrets.json parse error: "));
}

// The key is written once; a mode loosened since (by hand, by a restore
// from a backup) is mended by the next write of the secrets.
TEST(SecretStore, EveryWriteGivesTheKeyBackItsPrivateMode) {
  struct Case {
    const char* name;
    mode_t loosened;
    std::function<Result<void, domain::SecretStoreError>(FsSecretStore&)> write;
  };
  const Case cases[] = {
      {"readable by all, then a put", 0644,
       [](FsSecretStore& s) { return s.put(domain::SecretRef("b"), "2"); }},
      {"writable by all, then a delete", 0666,
       [](FsSecretStore& s) { return s.delete_(domain::SecretRef("a")); }},
      {"group readable, then a put", 0640,
       [](FsSecretStore& s) { return s.put(domain::SecretRef("a"), "3"); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.store.put(domain::SecretRef("a"), "1"));
    const std::string key = f.dir / "data/secret.key";
    ASSERT_EQ(::chmod(key.c_str(), c.loosened), 0);
    ASSERT_TRUE(c.write(f.store)) << c.name;
    EXPECT_EQ(testing::mode_of(key), 0600u) << c.name;
    EXPECT_EQ(testing::mode_of(f.dir / "data/secrets.json"), 0600u) << c.name;
  }
}

TEST(SecretStore, DeleteAlwaysRewritesTheDocument) {
  Fixture f;
  ASSERT_TRUE(f.store.delete_(domain::SecretRef("absent")));
  EXPECT_EQ(slurp(f.dir / "data/secrets.json"), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
  EXPECT_FALSE(testing::exists(f.dir / "data/secret.key"));
  ASSERT_TRUE(f.store.put(domain::SecretRef("a"), "1"));
  ASSERT_TRUE(f.store.put(domain::SecretRef("b"), "2"));
  ASSERT_TRUE(f.store.delete_(domain::SecretRef("a")));
  EXPECT_EQ(got(f.store.get(domain::SecretRef("a"))), "<none>");
  EXPECT_EQ(got(f.store.get(domain::SecretRef("b"))), "2");

  // Byte order of the names: upper case before lower, UTF-8 last.
  for (const char* name : {"\xc3\xa9t\xc3\xa9", "Z", "a", "B"})
    ASSERT_TRUE(f.store.put(domain::SecretRef(name), "v"));
  const std::string text = slurp(f.dir / "data/secrets.json");
  std::vector<std::size_t> at;
  for (const char* name : {"\"B\"", "\"Z\"", "\"a\"", "\"b\"", "\"\xc3\xa9t\xc3\xa9\""})
    at.push_back(text.find(name));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << text;
}

// Processes that each make their first put at once end up with one key,
// and every value that any of them left in the document opens under it.
TEST(SecretStore, RacingFirstPutsShareOneKey) {
  for (int round = 0; round < 5; ++round) {
    Fixture f;
    // The data folder is there, as Kavo makes it at start.
    std::filesystem::create_directories(f.dir / "data");
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FsSecretStore store(f.dir / "data", std::make_shared<LocalFileSystem>());
        ::_exit(store.put(domain::SecretRef(fmt::format("p{}", i)), "v") ? 0 : 1);
      }
      children.push_back(child);
    }
    for (pid_t c : children) {
      int status = 0;
      ::waitpid(c, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto doc = f.store.read_doc();
    ASSERT_TRUE(doc.has_value());
    // The processes' puts are serialised by the document's lock: none is lost.
    EXPECT_EQ(doc->entries.size(), 6u);
    for (const auto& [name, value] : doc->entries)
      EXPECT_EQ(got(f.store.get(domain::SecretRef(name))), "v") << name;
    EXPECT_EQ(testing::names_in(f.dir / "data"),
              (std::vector<std::string>{".secrets.json.lock", "secret.key", "secrets.json"}));
  }
}

}  // namespace
}  // namespace kavo::infrastructure::store::secrets
