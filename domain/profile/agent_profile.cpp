#include "domain/profile/agent_profile.hpp"

#include <utility>

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

DomainResult<AgentProfile> AgentProfile::create(ProfileId id, std::string name, std::string command,
                                                std::vector<std::string> args,
                                                ContextInjection context_injection,
                                                std::optional<std::string> detect,
                                                std::string cwd_template,
                                                std::optional<SessionStrategy> session) {
  KAVO_TRY(validation::non_empty(name, "profile.name"));
  KAVO_TRY(validation::non_empty(command, "profile.command"));
  AgentProfile p;
  p.id = id;
  p.name = std::move(name);
  p.command = std::move(command);
  p.args = std::move(args);
  p.context_injection = std::move(context_injection);
  p.detect = std::move(detect);
  p.cwd_template = std::move(cwd_template);
  p.session = std::move(session);
  return p;
}

AgentProfile AgentProfile::with_opencode(AgentProfile profile, OpenCodeConfig opencode) {
  profile.opencode = std::move(opencode);
  profile.opencode_provider.reset();
  return profile;
}

AgentProfile AgentProfile::with_opencode_provider(AgentProfile profile,
                                                  OpenCodeProviderConfig provider) {
  profile.opencode_provider = std::move(provider);
  profile.opencode.reset();
  return profile;
}

AgentProfile AgentProfile::with_codex_provider(AgentProfile profile, CodexProviderConfig provider) {
  profile.codex_provider = std::move(provider);
  return profile;
}

AgentProfile AgentProfile::with_claude_provider(AgentProfile profile,
                                                ClaudeProviderConfig provider) {
  profile.claude_provider = std::move(provider);
  return profile;
}

AgentProfile AgentProfile::with_mcp(AgentProfile profile, McpCapability mcp) {
  profile.mcp = std::move(mcp);
  return profile;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<AgentProfile>) {
  using R = AgentProfile;
  return json::record<R>(
      "AgentProfile", json::required("id", &R::id), json::required("name", &R::name),
      json::required("command", &R::command), json::required("args", &R::args),
      json::required("contextInjection", &R::context_injection),
      json::optional("detect", &R::detect), json::required("cwdTemplate", &R::cwd_template),
      json::optional("session", &R::session, json::omit_absent),
      json::optional("structuredAdapter", &R::structured_adapter, json::omit_absent),
      json::optional("chatHttp", &R::chat_http, json::omit_absent),
      json::optional("opencode", &R::opencode, json::omit_absent),
      json::optional("opencodeProvider", &R::opencode_provider, json::omit_absent),
      json::optional("codexProvider", &R::codex_provider, json::omit_absent),
      json::optional("claudeProvider", &R::claude_provider, json::omit_absent),
      json::optional("mcp", &R::mcp, json::omit_absent),
      json::optional("liveness", &R::liveness, json::omit_absent),
      json::optional("rateLimitPattern", &R::rate_limit_pattern, json::omit_absent),
      json::optional("submitSequence", &R::submit_sequence, json::omit_absent),
      json::optional("submitDelayMs", &R::submit_delay_ms, json::omit_absent),
      json::optional("projector", &R::projector, json::omit_absent));
}
KAVO_JSON_DEFINE(AgentProfile)

}  // namespace kavo::domain
