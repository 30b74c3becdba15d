#include "backend/commands/providers.hpp"

#include "application/agent/provider_catalogue.hpp"
#include "application/agent/provider_save.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"

namespace kavo::backend::commands {

constinit const Command<NoRequest, dto::CodexProviderListDto> kListCodexProviders{
    "list_codex_providers", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::CodexProviderListDto> {
      return dto::codex_provider_list_dto(core.configuration->list_codex_providers->execute());
    }};

constinit const Command<NoRequest, dto::ClaudeProviderListDto> kListClaudeProviders{
    "list_claude_providers", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::ClaudeProviderListDto> {
      return dto::claude_provider_list_dto(core.configuration->list_claude_providers->execute());
    }};

constinit const Command<NoRequest, dto::OpenCodeProviderListDto> kListOpenCodeProviders{
    "list_opencode_providers", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::OpenCodeProviderListDto> {
      return dto::opencode_provider_list_dto(
          core.configuration->list_opencode_providers->execute());
    }};

constinit const Command<dto::SaveCodexProviderProfileRequestDto, dto::ProfileDto>
    kSaveCodexProviderProfile{
        "save_codex_provider_profile", Doors::Both,
        [](const BackendCore& core,
           dto::SaveCodexProviderProfileRequestDto r) -> dto::DtoResult<dto::ProfileDto> {
          return KAVO_TRY(core.configuration->save_codex_provider_profile->execute(
              {std::move(r.profile), std::move(r.provider_id), std::move(r.model),
               std::move(r.api_key), std::move(r.custom)}));
        }};

constinit const Command<dto::SaveClaudeProviderProfileRequestDto, dto::ProfileDto>
    kSaveClaudeProviderProfile{
        "save_claude_provider_profile", Doors::Both,
        [](const BackendCore& core,
           dto::SaveClaudeProviderProfileRequestDto r) -> dto::DtoResult<dto::ProfileDto> {
          return KAVO_TRY(core.configuration->save_claude_provider_profile->execute(
              {std::move(r.profile), std::move(r.provider_id), std::move(r.model),
               std::move(r.api_key)}));
        }};

constinit const Command<dto::SaveOpenCodeProviderProfileRequestDto, dto::ProfileDto>
    kSaveOpenCodeProviderProfile{
        "save_opencode_provider_profile", Doors::Both,
        [](const BackendCore& core,
           dto::SaveOpenCodeProviderProfileRequestDto r) -> dto::DtoResult<dto::ProfileDto> {
          return KAVO_TRY(core.configuration->save_opencode_provider_profile->execute(
              {std::move(r.profile), std::move(r.provider_id), std::move(r.model),
               std::move(r.api_key), std::move(r.custom)}));
        }};

}  // namespace kavo::backend::commands
