// The providers the agent programs can use, and the provider profiles: a
// profile saved with its provider, model and key, the key kept in the
// secret store and only its reference answered.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/configuration.hpp"
#include "domain/profile/documents.hpp"

namespace kavo::backend::commands {

extern const Command<NoRequest, dto::CodexProviderListDto> kListCodexProviders;
extern const Command<NoRequest, dto::ClaudeProviderListDto> kListClaudeProviders;
extern const Command<NoRequest, dto::OpenCodeProviderListDto> kListOpenCodeProviders;
extern const Command<domain::SaveCodexProviderProfileRequestDto, dto::ProfileDto>
    kSaveCodexProviderProfile;
extern const Command<domain::SaveClaudeProviderProfileRequestDto, dto::ProfileDto>
    kSaveClaudeProviderProfile;
extern const Command<domain::SaveOpenCodeProviderProfileRequestDto, dto::ProfileDto>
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
