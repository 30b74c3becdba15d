#include "domain/profile/settings.hpp"

#include "base/invariant.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

std::string_view provider_label(StructuredAdapter adapter) {
  switch (adapter) {
    case StructuredAdapter::Claude: return "claude";
    case StructuredAdapter::Codex: return "codex";
    case StructuredAdapter::OpenCode: return "opencode";
    case StructuredAdapter::OpenAiCompatible: return "openai-compatible";
  }
  KAVO_INVARIANT(false, "a structured adapter outside its declared values");
  return {};
}

DomainResult<OpenCodeConfig> OpenCodeConfig::create(std::string base_url,
                                                    std::optional<std::string> api_key,
                                                    std::string model,
                                                    std::optional<bool> reasoning,
                                                    std::optional<bool> attachment) {
  KAVO_TRY(validation::non_empty(base_url, "opencode.baseURL"));
  if (!base_url.starts_with("http://") && !base_url.starts_with("https://"))
    return std::unexpected(DomainError(
        DomainError::Invariant{"opencode.baseURL must start with http:// or https://"}));
  KAVO_TRY(validation::non_empty(model, "opencode.model"));
  return OpenCodeConfig{std::move(base_url), std::move(api_key), std::move(model),
                        reasoning,           attachment,         std::nullopt};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<StructuredAdapter>) {
  using A = StructuredAdapter;
  return json::names<A>({{A::Claude, "claude"},
                         {A::Codex, "codex"},
                         {A::OpenCode, "openCode"},
                         {A::OpenAiCompatible, "openAiCompatible"}});
}
KAVO_JSON_DEFINE(StructuredAdapter)

constexpr auto json_schema(json::Tag<SessionStrategy>) {
  using R = SessionStrategy;
  return json::record<R>("SessionStrategy",
                         json::optional("assignFlag", &R::assign_flag, json::omit_absent),
                         json::required("resumeFlag", &R::resume_flag));
}
KAVO_JSON_DEFINE(SessionStrategy)

constexpr auto json_schema(json::Tag<LivenessStrategy>) {
  using R = LivenessStrategy;
  return json::record<R>("LivenessStrategy",
                         json::optional("stallAfterMs", &R::stall_after_ms, json::omit_absent),
                         json::optional("turnTimeoutMs", &R::turn_timeout_ms, json::omit_absent));
}
KAVO_JSON_DEFINE(LivenessStrategy)

constexpr auto json_schema(json::Tag<RateLimitPattern>) {
  using R = RateLimitPattern;
  return json::record<R>("RateLimitPattern", json::required("pattern", &R::pattern),
                         json::optional("resetCapture", &R::reset_capture, json::omit_absent),
                         json::optional("timeFormat", &R::time_format, json::omit_absent));
}
KAVO_JSON_DEFINE(RateLimitPattern)

constexpr auto json_schema(json::Tag<HttpChatConfig>) {
  using R = HttpChatConfig;
  return json::record<R>(
      "HttpChatConfig", json::required("endpoint", &R::endpoint),
      json::required("model", &R::model),
      json::optional("apiKeyEnv", &R::api_key_env, json::omit_absent),
      json::optional("requestTimeoutMs", &R::request_timeout_ms, json::omit_absent),
      json::optional("connectTimeoutMs", &R::connect_timeout_ms, json::omit_absent),
      json::optional("maxToolIterations", &R::max_tool_iterations, json::omit_absent));
}
KAVO_JSON_DEFINE(HttpChatConfig)

constexpr auto json_schema(json::Tag<OpenCodeConfig>) {
  using R = OpenCodeConfig;
  return json::record<R>(
      "OpenCodeConfig", json::required("baseURL", &R::base_url),
      json::optional("apiKey", &R::api_key, json::omit_absent), json::required("model", &R::model),
      json::optional("reasoning", &R::reasoning, json::omit_absent),
      json::optional("attachment", &R::attachment, json::omit_absent),
      json::optional("localModelServerId", &R::local_model_server_id, json::omit_absent));
}
KAVO_JSON_DEFINE(OpenCodeConfig)

}  // namespace kavo::domain
