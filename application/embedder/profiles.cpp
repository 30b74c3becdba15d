#include "application/embedder/profiles.hpp"

#include <utility>

#include "domain/ports/embedder_env_inspector.hpp"
#include "domain/ports/embedder_profile_store.hpp"

namespace kavo::application {

AppResult<domain::EmbedderProfile> SaveEmbedderProfile::execute(SaveEmbedderProfileInput input) {
  auto profile = domain::EmbedderProfile::create(
      std::move(input.id), std::move(input.name), input.strategy, std::move(input.model),
      std::move(input.endpoint), std::move(input.api_key_env), input.dimension);
  if (!profile) return std::unexpected(AppError::Invalid{profile.error().message()});
  KAVO_TRY(store_->save(*profile));
  return std::move(*profile);
}

AppResult<std::vector<domain::EmbedderProfile>> ListEmbedderProfiles::execute() {
  return KAVO_TRY(store_->list());
}

AppResult<void> DeleteEmbedderProfile::execute(const std::string& id) {
  KAVO_TRY(store_->delete_(id));
  return {};
}

EmbedderEnginesView DescribeEmbedderEngines::execute() {
  domain::EmbedderEnvReport report = inspector_->inspect();
  return EmbedderEnginesView{recommended_, report.ollama_detected,
                             std::move(report.onnx_cached_models), vector_http_enabled_,
                             vector_onnx_enabled_};
}

AppResult<void> DismissEmbedderSuggestion::execute(const domain::ProjectPath& root,
                                                   domain::EmbedderPromptDismissal choice) {
  KAVO_TRY(prompts_->write(root, choice));
  return {};
}

}  // namespace kavo::application
