#include "domain/profile/embedder.hpp"

#include <utility>

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

DomainResult<EmbedderProfile> EmbedderProfile::create(std::string id, std::string name,
                                                      EmbedderStrategy strategy,
                                                      std::optional<std::string> model,
                                                      std::optional<std::string> endpoint,
                                                      std::optional<std::string> api_key_env,
                                                      std::uint64_t dimension) {
  KAVO_TRY(validation::non_empty(id, "embedder.id"));
  KAVO_TRY(validation::non_empty(name, "embedder.name"));
  if (dimension == 0)
    return std::unexpected(DomainError(DomainError::EmptyField{"embedder.dimension"}));
  return EmbedderProfile{std::move(id),       std::move(name),        strategy, std::move(model),
                         std::move(endpoint), std::move(api_key_env), dimension};
}

EmbedderProfile EmbedderProfile::none() {
  return EmbedderProfile{"none",       "None", EmbedderStrategy::None, std::nullopt, std::nullopt,
                         std::nullopt, 1};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<EmbedderStrategy>) {
  using S = EmbedderStrategy;
  return json::names<S>({{S::LocalOnnx, "localOnnx"},
                         {S::LocalServer, "localServer"},
                         {S::Api, "api"},
                         {S::None, "none"}});
}
KAVO_JSON_DEFINE(EmbedderStrategy)

constexpr auto json_schema(json::Tag<EmbedderProfile>) {
  using R = EmbedderProfile;
  return json::record<R>("EmbedderProfile", json::required("id", &R::id),
                         json::required("name", &R::name), json::required("strategy", &R::strategy),
                         json::optional("model", &R::model, json::omit_absent),
                         json::optional("endpoint", &R::endpoint, json::omit_absent),
                         json::optional("apiKeyEnv", &R::api_key_env, json::omit_absent),
                         json::required("dimension", &R::dimension));
}
KAVO_JSON_DEFINE(EmbedderProfile)

}  // namespace kavo::domain
