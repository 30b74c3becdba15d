// The local model server configuration as the web client edits it: read
// from the model-server commands' requests, written in their answers, and
// converted into the domain's configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/model_server.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

enum class ModelServerKindDto : std::uint8_t { LlamaCpp };

enum class StopPolicyDto : std::uint8_t { KeepAlive, StopWhenUnused, StopOnAppExit };

struct ModelSourceLocalPathDto {
  std::string path;
  friend bool operator==(const ModelSourceLocalPathDto&, const ModelSourceLocalPathDto&) = default;
};
struct ModelSourceHuggingFaceDto {
  std::string repo;
  friend bool operator==(const ModelSourceHuggingFaceDto&,
                         const ModelSourceHuggingFaceDto&) = default;
};
using ModelSourceDto = std::variant<ModelSourceLocalPathDto, ModelSourceHuggingFaceDto>;

struct ModelServerConfigDto {
  std::string id;
  ModelServerKindDto kind = ModelServerKindDto::LlamaCpp;
  std::string name;
  std::string base_url;
  std::uint16_t port = 0;
  std::optional<ModelSourceDto> model_source;
  // Read from requests only; an answer never carries it.
  std::optional<std::string> model_path;
  std::string served_model_name;
  std::optional<std::string> binary_path;
  std::string host = "127.0.0.1";
  std::optional<std::uint32_t> gpu_layers;
  std::optional<std::uint32_t> context_size;
  bool jinja = false;
  std::vector<std::string> args;
  bool auto_start = false;
  StopPolicyDto stop_policy = StopPolicyDto::StopOnAppExit;
  std::optional<std::uint64_t> warmup_deadline_secs;

  // The domain configuration, or INVALID with the first broken rule's
  // text. The model reference keeps the identifier of `existing` when that
  // configuration has this record's id; else it gets a new random one.
  Result<domain::LocalModelServerConfig, ErrorDto> into_domain(
      const std::optional<domain::LocalModelServerConfig>& existing) const;
  // The record of a stored configuration, without `modelPath`.
  static ModelServerConfigDto from(const domain::LocalModelServerConfig& config);

  friend bool operator==(const ModelServerConfigDto&, const ModelServerConfigDto&) = default;
};
using ModelServerConfigListDto = std::vector<ModelServerConfigDto>;

struct SaveModelServerRequestDto {
  ModelServerConfigDto config;
  friend bool operator==(const SaveModelServerRequestDto&,
                         const SaveModelServerRequestDto&) = default;
};

struct PreviewModelServerCommandDto {
  std::string command;
  std::vector<std::string> args;
  std::string display;
  friend bool operator==(const PreviewModelServerCommandDto&,
                         const PreviewModelServerCommandDto&) = default;
};

KAVO_JSON_CODEC(ModelServerKindDto);
KAVO_JSON_CODEC(StopPolicyDto);
KAVO_JSON_CODEC(ModelSourceLocalPathDto);
KAVO_JSON_CODEC(ModelSourceHuggingFaceDto);
KAVO_JSON_CODEC(ModelSourceDto);
KAVO_JSON_CODEC(ModelServerConfigDto);
KAVO_JSON_CODEC(SaveModelServerRequestDto);
KAVO_JSON_CODEC(PreviewModelServerCommandDto);

}  // namespace kavo::backend::dto
