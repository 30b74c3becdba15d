#include "backend/commands/embedders.hpp"

#include "application/embedder/profiles.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/dto/embedder_conversion.hpp"

namespace kavo::backend::commands {

using core::BackendCore;

constinit const Command<NoRequest, dto::EmbedderProfileListDto> kListEmbedderProfiles{
    "list_embedder_profiles", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::EmbedderProfileListDto> {
      return KAVO_TRY(core.memory->list_embedder_profiles->execute());
    }};

constinit const Command<domain::SaveEmbedderProfileRequestDto, dto::EmbedderProfileDto>
    kSaveEmbedderProfile{
        "save_embedder_profile", Doors::Both,
        [](const BackendCore& core,
           domain::SaveEmbedderProfileRequestDto r) -> dto::DtoResult<dto::EmbedderProfileDto> {
          return KAVO_TRY(core.memory->save_embedder_profile->execute(
              dto::save_embedder_profile_input(std::move(r.profile))));
        }};

constinit const Command<EmbedderRequest, Nothing> kDeleteEmbedderProfile{
    "delete_embedder_profile", Doors::Both,
    [](const BackendCore& core, EmbedderRequest r) -> dto::DtoResult<Nothing> {
      KAVO_TRY(core.memory->delete_embedder_profile->execute(r.embedder_id));
      return Nothing{};
    }};

constinit const Command<NoRequest, dto::EmbedderEnginesDto> kDescribeEmbedderEngines{
    "describe_embedder_engines", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::EmbedderEnginesDto> {
      return dto::embedder_engines_dto(core.memory->describe_embedder_engines->execute());
    }};

}  // namespace kavo::backend::commands
