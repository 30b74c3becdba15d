#include "backend/commands/embedders.hpp"

#include "application/embedder/profiles.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/commands/project.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/dto/embedder_conversion.hpp"

namespace kavo::backend::commands {

constinit const Command<NoRequest, dto::EmbedderProfileListDto> kListEmbedderProfiles{
    "list_embedder_profiles", Doors::Both,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::EmbedderProfileListDto> {
      return KAVO_TRY(core.memory->list_embedder_profiles->execute());
    }};

constinit const Command<dto::SaveEmbedderProfileRequestDto, dto::EmbedderProfileDto>
    kSaveEmbedderProfile{
        "save_embedder_profile", Doors::Both,
        [](const BackendCore& core,
           dto::SaveEmbedderProfileRequestDto r) -> dto::DtoResult<dto::EmbedderProfileDto> {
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

constinit const Command<dto::DismissEmbedderSuggestionRequestDto, Nothing> kDismissEmbedderSuggestion{
    "dismiss_embedder_suggestion", Doors::WindowOnly,
    [](const BackendCore& core, dto::DismissEmbedderSuggestionRequestDto r) -> dto::DtoResult<Nothing> {
      const domain::Project project = KAVO_TRY(named_project(core, r.project_id));
      const auto choice = r.choice == dto::DismissChoiceDto::Never ? domain::EmbedderPromptDismissal::Never
                                                                   : domain::EmbedderPromptDismissal::Later;
      KAVO_TRY(core.memory->dismiss_embedder_suggestion->execute(project.root, choice));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
