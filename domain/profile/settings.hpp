// The runtime settings of an agent profile: the structured adapter that can
// drive it headless, its session flags, its liveness time-outs, its
// rate-limit pattern, and the OpenAI-compatible endpoints it may speak to
// (HTTP chat, OpenCode).
//
// Plain values without defaults: an absent setting stays absent, and what
// absence means belongs to the component that reads it. Only
// `OpenCodeConfig::create` checks anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class StructuredAdapter : std::uint8_t { Claude, Codex, OpenCode, OpenAiCompatible };

// The lower-case name under which the adapter's provider sessions are
// looked up and recorded: "claude", "codex", "opencode", "openai-compatible".
std::string_view provider_label(StructuredAdapter adapter);

struct SessionStrategy {
  // Starts a session under an id the system chooses; with it, a resume
  // also passes the id.
  std::optional<std::string> assign_flag;
  std::string resume_flag;
  friend bool operator==(const SessionStrategy&, const SessionStrategy&) = default;
};

struct LivenessStrategy {
  std::optional<std::uint32_t> stall_after_ms;
  std::optional<std::uint32_t> turn_timeout_ms;
  friend bool operator==(const LivenessStrategy&, const LivenessStrategy&) = default;
};

// Kept as stored: a pattern that does not compile is only found out by the
// detector built from it (RateLimitParser).
struct RateLimitPattern {
  std::string pattern;
  // A group name, or a group number in decimal.
  std::optional<std::string> reset_capture;
  std::optional<std::string> time_format;
  friend bool operator==(const RateLimitPattern&, const RateLimitPattern&) = default;
};

struct HttpChatConfig {
  std::string endpoint;
  std::string model;
  std::optional<std::string> api_key_env;
  std::optional<std::uint32_t> request_timeout_ms;
  std::optional<std::uint32_t> connect_timeout_ms;
  std::optional<std::uint16_t> max_tool_iterations;
  friend bool operator==(const HttpChatConfig&, const HttpChatConfig&) = default;
};

struct OpenCodeConfig {
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model;
  std::optional<bool> reasoning;
  std::optional<bool> attachment;
  std::optional<LocalModelServerId> local_model_server_id;

  // EmptyField "opencode.baseURL", then Invariant for a base URL that does
  // not start with "http://" or "https://" (untrimmed, case-sensitive), then
  // EmptyField "opencode.model". Texts are kept untrimmed; no server id.
  static DomainResult<OpenCodeConfig> create(std::string base_url,
                                             std::optional<std::string> api_key, std::string model,
                                             std::optional<bool> reasoning,
                                             std::optional<bool> attachment);

  friend bool operator==(const OpenCodeConfig&, const OpenCodeConfig&) = default;
};

KAVO_JSON_CODEC(StructuredAdapter);
KAVO_JSON_CODEC(SessionStrategy);
KAVO_JSON_CODEC(LivenessStrategy);
KAVO_JSON_CODEC(RateLimitPattern);
KAVO_JSON_CODEC(HttpChatConfig);
KAVO_JSON_CODEC(OpenCodeConfig);

}  // namespace kavo::domain
