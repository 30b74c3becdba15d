// Which model provider and model the Claude Code, Codex and OpenCode CLIs
// use, and the name under which the provider's API key is kept in the
// secret store (never the key itself). Codex and OpenCode may name a custom
// provider endpoint instead of one of their catalogue.
//
// The factories refuse a blank provider or model and keep texts untrimmed;
// a configuration read from JSON is taken as stored.
#pragma once

#include <optional>
#include <string>

#include "domain/error.hpp"
#include "domain/secret.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// A custom provider of OpenCode: the package that talks to it, its URL and
// the name shown for it.
struct CustomProviderConfig {
  std::string npm;
  std::string base_url;
  std::optional<std::string> display_name;

  // EmptyField naming "opencodeProvider.custom.npm", ".baseUrl", then
  // ".displayName" (only when given), first failure first.
  static DomainResult<CustomProviderConfig> create(std::string npm, std::string base_url,
                                                   std::optional<std::string> display_name);

  friend bool operator==(const CustomProviderConfig&, const CustomProviderConfig&) = default;
};

// A custom endpoint of Codex; nothing in it is checked.
struct CodexCustomProviderConfig {
  std::string base_url;
  std::optional<std::string> display_name;
  friend bool operator==(const CodexCustomProviderConfig&,
                         const CodexCustomProviderConfig&) = default;
};

struct ClaudeProviderConfig {
  std::string provider_id;
  std::string model;
  SecretRef api_key_ref;

  // EmptyField "claudeProvider.providerId", then "claudeProvider.model".
  static DomainResult<ClaudeProviderConfig> create(std::string provider_id, std::string model,
                                                   SecretRef api_key_ref);

  friend bool operator==(const ClaudeProviderConfig&, const ClaudeProviderConfig&) = default;
};

struct CodexProviderConfig {
  std::string provider_id;
  std::string model;
  SecretRef api_key_ref;
  std::optional<CodexCustomProviderConfig> custom;

  // EmptyField "codexProvider.providerId", then "codexProvider.model".
  static DomainResult<CodexProviderConfig> create(std::string provider_id, std::string model,
                                                  SecretRef api_key_ref);
  // Replaces any earlier custom provider.
  static CodexProviderConfig with_custom(CodexProviderConfig config,
                                         CodexCustomProviderConfig custom);

  friend bool operator==(const CodexProviderConfig&, const CodexProviderConfig&) = default;
};

struct OpenCodeProviderConfig {
  std::string provider_id;
  std::string model;
  SecretRef api_key_ref;
  std::optional<CustomProviderConfig> custom;

  // EmptyField "opencodeProvider.providerId", then "opencodeProvider.model".
  static DomainResult<OpenCodeProviderConfig> create(std::string provider_id, std::string model,
                                                     SecretRef api_key_ref);
  // Replaces any earlier custom provider.
  static OpenCodeProviderConfig with_custom(OpenCodeProviderConfig config,
                                            CustomProviderConfig custom);

  friend bool operator==(const OpenCodeProviderConfig&, const OpenCodeProviderConfig&) = default;
};

KAVO_JSON_CODEC(CustomProviderConfig);
KAVO_JSON_CODEC(CodexCustomProviderConfig);
KAVO_JSON_CODEC(ClaudeProviderConfig);
KAVO_JSON_CODEC(CodexProviderConfig);
KAVO_JSON_CODEC(OpenCodeProviderConfig);

}  // namespace kavo::domain
