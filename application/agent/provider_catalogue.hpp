// The providers and models offered when a profile is pointed at a model
// provider: fixed lists for Codex and Claude, and for OpenCode the lists of
// the model cache the OpenCode CLI keeps (read afresh on every call), with
// a fixed fallback whenever the cache yields nothing usable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/profile/provider.hpp"

namespace kavo::application {

struct CodexProviderCatalogEntry {
  std::string provider_id;
  std::string display_name;
  std::vector<std::string> models;
  bool custom_supported = false;
  friend bool operator==(const CodexProviderCatalogEntry&,
                         const CodexProviderCatalogEntry&) = default;
};

struct ClaudeProviderCatalogEntry {
  std::string provider_id;
  std::string display_name;
  std::vector<std::string> models;
  friend bool operator==(const ClaudeProviderCatalogEntry&,
                         const ClaudeProviderCatalogEntry&) = default;
};

struct OpenCodeProviderCatalogEntry {
  std::string provider_id;
  std::string display_name;
  std::vector<std::string> models;
  std::optional<std::string> npm;
  std::optional<std::string> api;
  std::map<std::string, std::string> model_labels;
  friend bool operator==(const OpenCodeProviderCatalogEntry&,
                         const OpenCodeProviderCatalogEntry&) = default;
};

struct ListCodexProvidersOutput {
  std::vector<CodexProviderCatalogEntry> providers;
};
struct ListClaudeProvidersOutput {
  std::vector<ClaudeProviderCatalogEntry> providers;
};
struct ListOpenCodeProvidersOutput {
  std::vector<OpenCodeProviderCatalogEntry> providers;
};

std::vector<CodexProviderCatalogEntry> codex_provider_catalogue();
std::vector<ClaudeProviderCatalogEntry> claude_provider_catalogue();

// "$XDG_CACHE_HOME/opencode/models.json", else ".cache/opencode/models.json"
// in the home folder; none without either.
std::optional<std::string> opencode_models_cache_path();

// The cache's providers that have models, by provider id; the fallback
// list when the cache is missing, unreadable, malformed or empty. Never
// empty.
std::vector<OpenCodeProviderCatalogEntry> opencode_provider_catalogue();

// No custom provider needed.
struct NoCustomProvider {
  friend bool operator==(NoCustomProvider, NoCustomProvider) = default;
};
// Why the catalogue cannot give one.
struct CustomProviderRefused {
  std::string message;
  friend bool operator==(const CustomProviderRefused&, const CustomProviderRefused&) = default;
};
using CatalogueCustomProvider =
    std::variant<NoCustomProvider, domain::CustomProviderConfig, CustomProviderRefused>;

// The custom provider an OpenCode selection of a provider other than
// "openai", "openrouter" and "anthropic" carries, from the catalogue.
CatalogueCustomProvider catalogue_custom_provider(std::string_view provider_id,
                                                  std::string_view model);

class ListCodexProviders {
 public:
  ListCodexProvidersOutput execute() const { return {codex_provider_catalogue()}; }
};
class ListClaudeProviders {
 public:
  ListClaudeProvidersOutput execute() const { return {claude_provider_catalogue()}; }
};
class ListOpenCodeProviders {
 public:
  ListOpenCodeProvidersOutput execute() const { return {opencode_provider_catalogue()}; }
};

}  // namespace kavo::application
