// The embedder profiles, user-wide (no project is named), and the engines
// a profile can use.
#pragma once

#include <string>

#include "backend/commands/command.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

struct EmbedderRequest {
  std::string embedder_id;
  static constexpr auto named_args() { return std::tuple{named("embedderId", &EmbedderRequest::embedder_id)}; }
};

extern const Command<NoRequest, dto::EmbedderProfileListDto> kListEmbedderProfiles;
extern const Command<dto::SaveEmbedderProfileRequestDto, dto::EmbedderProfileDto>
    kSaveEmbedderProfile;
// Embedder ids are free text: passed on unchanged.
extern const Command<EmbedderRequest, Nothing> kDeleteEmbedderProfile;
extern const Command<NoRequest, dto::EmbedderEnginesDto> kDescribeEmbedderEngines;
// The project's answer to the suggestion to set up an embedder; only the
// window asks.
extern const Command<dto::DismissEmbedderSuggestionRequestDto, Nothing> kDismissEmbedderSuggestion;

template <class F>
void for_each_embedder_command(F&& f) {
  f(kListEmbedderProfiles);
  f(kSaveEmbedderProfile);
  f(kDeleteEmbedderProfile);
  f(kDescribeEmbedderEngines);
  f(kDismissEmbedderSuggestion);
}

}  // namespace kavo::backend::commands
