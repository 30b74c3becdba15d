#include "backend/commands/profiles.hpp"

#include "application/agent/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/configuration.hpp"
#include "backend/core/modules/reference_profiles.hpp"
#include "backend/dto/configuration.hpp"

namespace kavo::backend::commands {

namespace {

}  // namespace

constinit const Command<NoRequest, dto::ProfileListDto> kListProfiles{
    "list_profiles", Doors::Both, [](const BackendCore& core, NoRequest) -> Out<dto::ProfileListDto> {
      return dto::profile_list_dto(KAVO_TRY(core.configuration->list_profiles->execute()));
    }};

constinit const Command<dto::SaveProfileRequestDto, dto::ProfileDto> kSaveProfile{
    "save_profile", Doors::Both,
    [](const BackendCore& core, dto::SaveProfileRequestDto r) -> Out<dto::ProfileDto> {
      return KAVO_TRY(core.configuration->save_profile->execute(std::move(r.profile)));
    }};

constinit const Command<DeleteProfileRequest, Nothing> kDeleteProfile{
    "delete_profile", Doors::Both, [](const BackendCore& core, DeleteProfileRequest r) -> Out<Nothing> {
      const domain::ProfileId id = KAVO_TRY(dto::parse_profile_id(r.profile_id));
      KAVO_TRY(core.configuration->delete_profile->execute(id));
      return Nothing{};
    }};

constinit const Command<dto::DetectProfilesRequestDto, dto::DetectProfilesResponseDto> kDetectProfiles{
    "detect_profiles", Doors::Both,
    [](const BackendCore& core, dto::DetectProfilesRequestDto r) -> Out<dto::DetectProfilesResponseDto> {
      return dto::detect_profiles_dto(
          KAVO_TRY(core.configuration->detect_profiles->execute(std::move(r.candidates))));
    }};

constinit const Command<dto::ConfigureProfilesRequestDto, dto::ProfileListDto> kConfigureProfiles{
    "configure_profiles", Doors::Both,
    [](const BackendCore& core, dto::ConfigureProfilesRequestDto r) -> Out<dto::ProfileListDto> {
      return dto::profile_list_dto(
          KAVO_TRY(core.configuration->configure_profiles->execute(std::move(r.profiles))));
    }};

constinit const Command<NoRequest, dto::ProfileListDto> kReferenceProfiles{
    "reference_profiles", Doors::Both, [](const BackendCore& core, NoRequest) -> Out<dto::ProfileListDto> {
      return dto::profile_list_dto(core.configuration->list_reference_profiles->execute());
    }};

}  // namespace kavo::backend::commands
