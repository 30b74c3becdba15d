// The user's agent profiles in their stored form both ways, the built-in
// reference profiles, and the first-run detection and set-up. Profiles
// belong to the user and name no project.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace.hpp"

namespace kavo::backend::commands {

struct DeleteProfileRequest {
  std::string profile_id;
  static constexpr auto named_args() {
    return std::tuple{named("profileId", &DeleteProfileRequest::profile_id)};
  }
};

extern const Command<NoRequest, dto::ProfileListDto> kListProfiles;
extern const Command<dto::SaveProfileRequestDto, dto::ProfileDto> kSaveProfile;
extern const Command<DeleteProfileRequest, Nothing> kDeleteProfile;
// The candidates' own commands run, under the core runtime's detection
// bounds: a paired device may run what the user's terminal could.
extern const Command<dto::DetectProfilesRequestDto, dto::DetectProfilesResponseDto> kDetectProfiles;
extern const Command<dto::ConfigureProfilesRequestDto, dto::ProfileListDto> kConfigureProfiles;
extern const Command<NoRequest, dto::ProfileListDto> kReferenceProfiles;

template <class F>
void for_each_profile_command(F&& f) {
  f(kListProfiles);
  f(kSaveProfile);
  f(kDeleteProfile);
  f(kDetectProfiles);
  f(kConfigureProfiles);
  f(kReferenceProfiles);
}

}  // namespace kavo::backend::commands
