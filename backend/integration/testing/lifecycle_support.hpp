// What the launch-file tests share: profiles written as their stored JSON,
// golden files in testdata/ compared whole, a secret store the test fills
// or breaks, and a real file system whose reads of one path fail (the one
// failure a root-run test cannot get from the disk itself).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "domain/ports/secret_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application::testing {

inline const domain::AgentId kAgent =
    domain::AgentId::from_uuid(*Uuid::parse("7f1c2a9e-4b3d-4e8f-9a6b-0c1d2e3f4a5b"));

inline const domain::McpRuntime kRuntime{"/opt/kavo/kavo", "/run/user/0/kavo-mcp/0123.sock",
                                         "0123456789abcdef0123456789abcdef",
                                         "7f1c2a9e-4b3d-4e8f-9a6b-0c1d2e3f4a5b"};

// `fields` completes the profile's required ones, e.g.
// R"("structuredAdapter":"codex")".
inline domain::AgentProfile profile(std::string_view context_injection, std::string_view fields) {
  std::string text =
      R"({"id":"00000000-0000-4000-8000-000000000001","name":"P","command":"p","args":[],)"
      R"("contextInjection":)" +
      std::string(context_injection) + R"(,"detect":null,"cwdTemplate":"{agentRunDir}")";
  if (!fields.empty()) text += "," + std::string(fields);
  text += "}";
  auto read = json::read<domain::AgentProfile>(text);
  EXPECT_TRUE(read) << (read ? "" : read.error().message) << "\n" << text;
  return read ? *read : domain::AgentProfile{};
}

inline constexpr std::string_view kClaudeMd =
    R"({"strategy":"conventionFile","target":"CLAUDE.md"})";
inline constexpr std::string_view kAgentsMd =
    R"({"strategy":"conventionFile","target":"AGENTS.md"})";

// The reference profiles' MCP and adapter settings.
inline domain::AgentProfile claude_code() {
  return profile(
      kClaudeMd,
      R"("structuredAdapter":"claude",)"
      R"("mcp":{"config":{"strategy":"configFile","target":".mcp.json"},"transport":"stdio"})");
}
inline domain::AgentProfile codex() {
  return profile(kAgentsMd,
                 R"("structuredAdapter":"codex","mcp":{"config":{"strategy":"tomlConfigHome",)"
                 R"("target":".codex/config.toml","home_env":"CODEX_HOME"},"transport":"stdio"})");
}

inline std::string golden_path(std::string_view name) {
  return std::string(KAVO_TESTDATA_DIR) + "/../agent/lifecycle/testdata/" + std::string(name);
}

// Compares `actual` with the golden file whole; KAVO_UPDATE_GOLDEN=1
// rewrites the file instead.
inline void expect_golden(std::string_view name, std::string_view actual) {
  const std::string path = golden_path(name);
  if (std::getenv("KAVO_UPDATE_GOLDEN") != nullptr) {
    infrastructure::testing::spit(path, actual);
    return;
  }
  ASSERT_TRUE(infrastructure::testing::exists(path)) << path;
  EXPECT_EQ(actual, infrastructure::testing::slurp(path)) << "golden file " << name;
}

class FillableSecretStore final : public domain::SecretStore {
 public:
  Result<void, domain::SecretStoreError> put(const domain::SecretRef& ref,
                                             std::string_view secret) override {
    secrets[ref.text()] = std::string(secret);
    return {};
  }
  Result<std::optional<std::string>, domain::SecretStoreError> get(
      const domain::SecretRef& ref) override {
    ++gets;
    if (fail) return std::unexpected(*fail);
    const auto it = secrets.find(ref.text());
    if (it == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void, domain::SecretStoreError> delete_(const domain::SecretRef& ref) override {
    secrets.erase(ref.text());
    return {};
  }

  std::map<std::string, std::string> secrets;
  std::optional<domain::SecretStoreError> fail;
  int gets = 0;
};

// The local file system, except that reading `broken` fails with Io.
class BrokenReadFs final : public domain::FileSystem {
 public:
  explicit BrokenReadFs(std::string broken) : broken_(std::move(broken)) {}
  Result<std::string, domain::FsError> read(std::string_view path) override {
    if (path == broken_) return std::unexpected(domain::FsError::Io{std::string(path) + ": EIO"});
    return fs_.read(path);
  }
  Result<domain::UntrustedText, domain::FsError> read_untrusted(
      const domain::UntrustedFile& file) override {
    const std::string path = std::string(file.root) + "/" + std::string(file.relative);
    if (path == broken_) return std::unexpected(domain::FsError::Io{path + ": EIO"});
    return fs_.read_untrusted(file);
  }
  Result<void, domain::FsError> write(std::string_view p, std::string_view c) override {
    return fs_.write(p, c);
  }
  Result<bool, domain::FsError> exists(std::string_view p) override { return fs_.exists(p); }
  Result<void, domain::FsError> remove_file(std::string_view p) override {
    return fs_.remove_file(p);
  }
  Result<void, domain::FsError> create_dir_all(std::string_view p) override {
    return fs_.create_dir_all(p);
  }
  Result<std::vector<domain::DirEntry>, domain::FsError> list(std::string_view p) override {
    return fs_.list(p);
  }
  Result<void, domain::FsError> symlink(std::string_view t, std::string_view l) override {
    return fs_.symlink(t, l);
  }
  Result<void, domain::FsError> write_private(std::string_view p, std::string_view c) override {
    return fs_.write_private(p, c);
  }

 private:
  std::string broken_;
  infrastructure::LocalFileSystem fs_;
};

}  // namespace kavo::application::testing
