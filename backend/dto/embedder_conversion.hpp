// The embedder commands' records made from and for their use cases, called
// by both doors so that they read and answer the same.
#pragma once

#include "application/embedder/profiles.hpp"
#include "backend/dto/workspace.hpp"

namespace kavo::backend::dto {

EmbedderEnginesDto embedder_engines_dto(application::EmbedderEnginesView v);
application::SaveEmbedderProfileInput save_embedder_profile_input(domain::EmbedderProfile p);

}  // namespace kavo::backend::dto
