#include "domain/profile/provider.hpp"

#include <utility>

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

DomainResult<CustomProviderConfig> CustomProviderConfig::create(
    std::string npm, std::string base_url, std::optional<std::string> display_name) {
  KAVO_TRY(validation::non_empty(npm, "opencodeProvider.custom.npm"));
  KAVO_TRY(validation::non_empty(base_url, "opencodeProvider.custom.baseUrl"));
  if (display_name)
    KAVO_TRY(validation::non_empty(*display_name, "opencodeProvider.custom.displayName"));
  return CustomProviderConfig{std::move(npm), std::move(base_url), std::move(display_name)};
}

DomainResult<ClaudeProviderConfig> ClaudeProviderConfig::create(std::string provider_id,
                                                                std::string model,
                                                                SecretRef api_key_ref) {
  KAVO_TRY(validation::non_empty(provider_id, "claudeProvider.providerId"));
  KAVO_TRY(validation::non_empty(model, "claudeProvider.model"));
  return ClaudeProviderConfig{std::move(provider_id), std::move(model), std::move(api_key_ref)};
}

DomainResult<CodexProviderConfig> CodexProviderConfig::create(std::string provider_id,
                                                              std::string model,
                                                              SecretRef api_key_ref) {
  KAVO_TRY(validation::non_empty(provider_id, "codexProvider.providerId"));
  KAVO_TRY(validation::non_empty(model, "codexProvider.model"));
  return CodexProviderConfig{std::move(provider_id), std::move(model), std::move(api_key_ref),
                             std::nullopt};
}

CodexProviderConfig CodexProviderConfig::with_custom(CodexProviderConfig config,
                                                     CodexCustomProviderConfig custom) {
  config.custom = std::move(custom);
  return config;
}

DomainResult<OpenCodeProviderConfig> OpenCodeProviderConfig::create(std::string provider_id,
                                                                    std::string model,
                                                                    SecretRef api_key_ref) {
  KAVO_TRY(validation::non_empty(provider_id, "opencodeProvider.providerId"));
  KAVO_TRY(validation::non_empty(model, "opencodeProvider.model"));
  return OpenCodeProviderConfig{std::move(provider_id), std::move(model), std::move(api_key_ref),
                                std::nullopt};
}

OpenCodeProviderConfig OpenCodeProviderConfig::with_custom(OpenCodeProviderConfig config,
                                                           CustomProviderConfig custom) {
  config.custom = std::move(custom);
  return config;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<CustomProviderConfig>) {
  using R = CustomProviderConfig;
  return json::record<R>("CustomProviderConfig", json::required("npm", &R::npm),
                         json::required("baseUrl", &R::base_url),
                         json::optional("displayName", &R::display_name, json::omit_absent));
}
KAVO_JSON_DEFINE(CustomProviderConfig)

constexpr auto json_schema(json::Tag<CodexCustomProviderConfig>) {
  using R = CodexCustomProviderConfig;
  // A one-element array form gives no display name.
  return json::record<R>("CodexCustomProviderConfig", json::required("baseUrl", &R::base_url),
                         json::defaulted("displayName", &R::display_name, json::omit_absent));
}
KAVO_JSON_DEFINE(CodexCustomProviderConfig)

constexpr auto json_schema(json::Tag<ClaudeProviderConfig>) {
  using R = ClaudeProviderConfig;
  return json::record<R>("ClaudeProviderConfig", json::required("providerId", &R::provider_id),
                         json::required("model", &R::model),
                         json::required("apiKeyRef", &R::api_key_ref));
}
KAVO_JSON_DEFINE(ClaudeProviderConfig)

constexpr auto json_schema(json::Tag<CodexProviderConfig>) {
  using R = CodexProviderConfig;
  return json::record<R>("CodexProviderConfig", json::required("providerId", &R::provider_id),
                         json::required("model", &R::model),
                         json::required("apiKeyRef", &R::api_key_ref),
                         json::optional("custom", &R::custom, json::omit_absent));
}
KAVO_JSON_DEFINE(CodexProviderConfig)

constexpr auto json_schema(json::Tag<OpenCodeProviderConfig>) {
  using R = OpenCodeProviderConfig;
  return json::record<R>("OpenCodeProviderConfig", json::required("providerId", &R::provider_id),
                         json::required("model", &R::model),
                         json::required("apiKeyRef", &R::api_key_ref),
                         json::optional("custom", &R::custom, json::omit_absent));
}
KAVO_JSON_DEFINE(OpenCodeProviderConfig)

}  // namespace kavo::domain
