#include "application/agent/catalogue.hpp"

#include <openssl/sha.h>

#include "base/invariant.hpp"
#include "base/uuid.hpp"

namespace kavo::application {

namespace {

using domain::AgentProfile;
using domain::ContextInjection;
using domain::McpCapability;
using domain::McpConfigStrategy;
using domain::McpTransport;

// Belongs to the stored data: every profile stored under a reference id
// depends on it.
constexpr std::string_view kNamespace = "6f9b1d2a-7c34-4e58-9a1b-2c3d4e5f6a7b";

template <class T>
T must(domain::DomainResult<T> r, const char* what) {
  KAVO_INVARIANT(r.has_value(), what);
  return std::move(*r);
}

AgentProfile base(std::string_view key, std::string name, std::string command,
                  ContextInjection injection, const char* what) {
  std::string detect = command + " --version";
  return must(
      AgentProfile::create(reference_profile_id(key), std::move(name), std::move(command), {},
                           std::move(injection), std::move(detect), "{agentRunDir}", std::nullopt),
      what);
}

McpCapability stdio(McpConfigStrategy config) {
  return McpCapability{std::move(config), McpTransport::Stdio};
}

}  // namespace

domain::ProfileId reference_profile_id(std::string_view key) {
  const auto ns = Uuid::parse(kNamespace);
  KAVO_INVARIANT(ns.has_value(), "reference profile namespace is a UUID");
  std::string input(reinterpret_cast<const char*>(ns->bytes().data()), ns->bytes().size());
  input.append(key);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  Uuid::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = digest[i];
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return domain::ProfileId::from_uuid(Uuid(bytes));
}

std::vector<AgentProfile> reference_profiles() {
  std::vector<AgentProfile> out;

  AgentProfile claude = base("claude", "Claude Code", "claude",
                             must(ContextInjection::convention_file("CLAUDE.md"),
                                  "CLAUDE.md is a valid convention target"),
                             "claude reference profile is valid");
  claude.structured_adapter = domain::StructuredAdapter::Claude;
  claude.projector = domain::ProjectorKey::Claude;
  claude = AgentProfile::with_mcp(std::move(claude),
                                  stdio(must(McpConfigStrategy::config_file(".mcp.json"),
                                             ".mcp.json is a valid relative MCP config target")));
  out.push_back(std::move(claude));

  AgentProfile codex = base("codex", "OpenAI Codex CLI", "codex",
                            must(ContextInjection::convention_file("AGENTS.md"),
                                 "AGENTS.md is a valid convention target"),
                            "codex reference profile is valid");
  codex.structured_adapter = domain::StructuredAdapter::Codex;
  codex.projector = domain::ProjectorKey::Codex;
  codex.submit_delay_ms = 350;
  codex = AgentProfile::with_mcp(
      std::move(codex),
      stdio(must(McpConfigStrategy::toml_config_home(".codex/config.toml", "CODEX_HOME"),
                 ".codex/config.toml + CODEX_HOME is a valid MCP config target")));
  out.push_back(std::move(codex));

  AgentProfile opencode = base(kOpenCodeSeedKey, "OpenCode + llama.cpp", "opencode",
                               must(ContextInjection::convention_file("AGENTS.md"),
                                    "AGENTS.md is a valid convention target"),
                               "OpenCode reference profile is valid");
  opencode.structured_adapter = domain::StructuredAdapter::OpenCode;
  // A local llama.cpp server checks no key: this one is a placeholder, stored
  // in the user's copy of the profile, where it can be changed.
  opencode = AgentProfile::with_opencode(
      std::move(opencode),
      must(domain::OpenCodeConfig::create("http://localhost:8080/v1", "zt-ab-nul",
                                          "qwen3-coder-30b", std::nullopt, std::nullopt),
           "OpenCode config is valid"));
  opencode = AgentProfile::with_mcp(std::move(opencode),
                                    stdio(must(McpConfigStrategy::open_code_config("opencode.json"),
                                               "opencode.json is a valid relative config target")));
  out.push_back(std::move(opencode));

  out.push_back(base("gemini", "Gemini CLI", "gemini",
                     must(ContextInjection::convention_file("GEMINI.md"),
                          "GEMINI.md is a valid convention target"),
                     "gemini reference profile is valid"));

  out.push_back(base(
      "aider", "Aider", "aider",
      must(ContextInjection::flag("--message-file {path}"), "aider flag template is non-empty"),
      "aider reference profile is valid"));
  return out;
}

std::vector<AgentProfile> selectable_reference_profiles() {
  std::vector<AgentProfile> out;
  for (auto& p : reference_profiles())
    if (p.structured_adapter) out.push_back(std::move(p));
  return out;
}

}  // namespace kavo::application
