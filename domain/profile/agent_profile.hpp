// AgentProfile: how one agent runtime is started and wired. Every agent of a
// project names one by its id; the user's profiles are kept in the profile
// document and travel whole through both front doors.
//
// `AgentProfile::create` checks the name and the command; a profile read
// from JSON is taken as stored (only JSON types are checked). The profile
// holds no defaults: an absent field stays absent and is left out when
// written, except `detect`, which is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "domain/permission/permission.hpp"
#include "domain/profile/context.hpp"
#include "domain/profile/provider.hpp"
#include "domain/profile/settings.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct AgentProfile {
  ProfileId id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  ContextInjection context_injection;
  // The probe command line; absent: "<command> --version".
  std::optional<std::string> detect;
  std::string cwd_template;
  std::optional<SessionStrategy> session;
  std::optional<StructuredAdapter> structured_adapter;
  std::optional<HttpChatConfig> chat_http;
  // `opencode` and `opencode_provider` are alternatives: each builder that
  // sets one clears the other. A read profile may hold both.
  std::optional<OpenCodeConfig> opencode;
  std::optional<OpenCodeProviderConfig> opencode_provider;
  std::optional<CodexProviderConfig> codex_provider;
  std::optional<ClaudeProviderConfig> claude_provider;
  std::optional<McpCapability> mcp;
  std::optional<LivenessStrategy> liveness;
  std::optional<RateLimitPattern> rate_limit_pattern;
  std::optional<std::string> submit_sequence;
  std::optional<std::uint32_t> submit_delay_ms;
  // Which permission projector writes the runtime's permission settings;
  // absent: the launch infers it.
  std::optional<ProjectorKey> projector;

  // EmptyField "profile.name", then "profile.command", for a text holding
  // nothing but white space. Texts are kept untrimmed; the twelve other
  // optional fields start absent.
  static DomainResult<AgentProfile> create(ProfileId id, std::string name, std::string command,
                                           std::vector<std::string> args,
                                           ContextInjection context_injection,
                                           std::optional<std::string> detect,
                                           std::string cwd_template,
                                           std::optional<SessionStrategy> session);

  // Each sets one field, replacing what it held; none checks or fails.
  static AgentProfile with_opencode(AgentProfile profile, OpenCodeConfig opencode);
  static AgentProfile with_opencode_provider(AgentProfile profile, OpenCodeProviderConfig provider);
  static AgentProfile with_codex_provider(AgentProfile profile, CodexProviderConfig provider);
  static AgentProfile with_claude_provider(AgentProfile profile, ClaudeProviderConfig provider);
  static AgentProfile with_mcp(AgentProfile profile, McpCapability mcp);

  friend bool operator==(const AgentProfile&, const AgentProfile&) = default;
};

KAVO_JSON_CODEC(AgentProfile);

}  // namespace kavo::domain
