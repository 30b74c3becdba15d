// EmbedderProfile: the engine that turns memory notes into vectors for
// vector recall. A profile whose strategy is `none` gives no embedder.
//
// `EmbedderProfile::create` checks the id, the name and the dimension; a
// profile read from JSON is taken as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/error.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class EmbedderStrategy : std::uint8_t { LocalOnnx, LocalServer, Api, None };

struct EmbedderProfile {
  // Free text, not a UUID.
  std::string id;
  std::string name;
  EmbedderStrategy strategy = EmbedderStrategy::LocalOnnx;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  // The name of the variable holding the API key; not checked as one.
  std::optional<std::string> api_key_env;
  std::uint64_t dimension = 0;

  // EmptyField "embedder.id", "embedder.name", then "embedder.dimension"
  // for a dimension of 0. Texts are kept untrimmed.
  static DomainResult<EmbedderProfile> create(std::string id, std::string name,
                                              EmbedderStrategy strategy,
                                              std::optional<std::string> model,
                                              std::optional<std::string> endpoint,
                                              std::optional<std::string> api_key_env,
                                              std::uint64_t dimension);
  // The built-in profile that stands when none is stored: "none", "None",
  // strategy none, dimension 1.
  static EmbedderProfile none();

  friend bool operator==(const EmbedderProfile&, const EmbedderProfile&) = default;
};

KAVO_JSON_CODEC(EmbedderStrategy);
KAVO_JSON_CODEC(EmbedderProfile);

}  // namespace kavo::domain
