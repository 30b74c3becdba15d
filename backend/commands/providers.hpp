// The providers the agent programs can use, and the provider profiles: a
// profile saved with its provider, model and key, the key kept in the
// secret store and only its reference answered.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/profile_requests.hpp"

namespace kavo::backend::commands {

extern const Command<NoRequest, dto::CodexProviderListDto> kListCodexProviders;
extern const Command<NoRequest, dto::ClaudeProviderListDto> kListClaudeProviders;
extern const Command<NoRequest, dto::OpenCodeProviderListDto> kListOpenCodeProviders;
extern const Command<dto::SaveCodexProviderProfileRequestDto, dto::ProfileDto>
    kSaveCodexProviderProfile;
extern const Command<dto::SaveClaudeProviderProfileRequestDto, dto::ProfileDto>
    kSaveClaudeProviderProfile;
extern const Command<dto::SaveOpenCodeProviderProfileRequestDto, dto::ProfileDto>
    kSaveOpenCodeProviderProfile;

template <class F>
void for_each_provider_command(F&& f) {
  f(kListCodexProviders);
  f(kListClaudeProviders);
  f(kListOpenCodeProviders);
  f(kSaveCodexProviderProfile);
  f(kSaveClaudeProviderProfile);
  f(kSaveOpenCodeProviderProfile);
}

}  // namespace kavo::backend::commands
