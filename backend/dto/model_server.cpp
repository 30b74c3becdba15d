#include "backend/dto/model_server.hpp"

#include <utility>

#include "base/overloaded.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::backend::dto {

namespace {

namespace d = domain;

template <class T>
Result<T, ErrorDto> checked(std::expected<T, d::DomainError> r) {
  if (!r) return std::unexpected(ErrorDto::invalid(r.error().message()));
  return std::move(*r);
}

// A text trimmed of white space, or none when nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = d::validation::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<d::ModelSource, ErrorDto> convert(const ModelSourceDto& source) {
  return std::visit(Overloaded{
                        [](const ModelSourceLocalPathDto& s) -> Result<d::ModelSource, ErrorDto> {
                          return d::ModelSource(d::ModelSourceLocalPath{
                              KAVO_TRY(checked(d::ModelPath::create(s.path)))});
                        },
                        [](const ModelSourceHuggingFaceDto& s) -> Result<d::ModelSource, ErrorDto> {
                          return d::ModelSource(d::ModelSourceHuggingFace{
                              KAVO_TRY(checked(d::HfModelRef::create(s.repo)))});
                        },
                    },
                    source);
}

d::StopPolicy convert(StopPolicyDto p) {
  switch (p) {
    case StopPolicyDto::KeepAlive: return d::StopPolicy::KeepAlive;
    case StopPolicyDto::StopWhenUnused: return d::StopPolicy::StopWhenUnused;
    case StopPolicyDto::StopOnAppExit: return d::StopPolicy::StopOnAppExit;
  }
  KAVO_INVARIANT(false, "a stop policy outside its declared values");
}

}  // namespace

Result<d::LocalModelServerConfig, ErrorDto> ModelServerConfigDto::into_domain(
    const std::optional<d::LocalModelServerConfig>& existing) const {
  const auto uuid = Uuid::parse(id);
  if (!uuid) return std::unexpected(ErrorDto::invalid("invalid model server id: " + id));
  const auto server_id = d::LocalModelServerId::from_uuid(*uuid);

  d::ModelServerEndpoint endpoint =
      KAVO_TRY(checked(d::ModelServerEndpoint::create(base_url, port)));

  const std::optional<std::string> path = trimmed_or_none(model_path);
  std::optional<d::ModelSource> source;
  if (model_source) {
    source = KAVO_TRY(convert(*model_source));
    if (path) {
      const auto* local = std::get_if<d::ModelSourceLocalPath>(&*source);
      if (local == nullptr || local->path.text() != *path)
        return std::unexpected(ErrorDto::invalid("modelPath and modelSource differ"));
    }
  } else if (path) {
    source =
        d::ModelSource(d::ModelSourceLocalPath{KAVO_TRY(checked(d::ModelPath::create(*path)))});
  }

  std::string model_id =
      existing && existing->id == server_id ? existing->model.id : Uuid::new_v4().to_string();
  std::string label(d::validation::trim_white_space(served_model_name));
  if (label.empty()) label = std::string(d::validation::trim_white_space(name));
  d::LocalModelRef model = KAVO_TRY(checked(d::LocalModelRef::create(
      std::move(model_id), std::move(label), std::move(source), served_model_name)));

  d::LlamaCppOptions options{host, gpu_layers, context_size, jinja};
  if (auto valid = options.validate(); !valid)
    return std::unexpected(ErrorDto::invalid(valid.error().message()));

  d::LocalModelServerConfig config = KAVO_TRY(checked(d::LocalModelServerConfig::create(
      server_id, name, std::move(endpoint), std::move(model), trimmed_or_none(binary_path),
      std::move(options), args, auto_start, convert(stop_policy))));
  return checked(config.with_warmup_deadline_secs(warmup_deadline_secs));
}

ModelServerConfigDto ModelServerConfigDto::from(const d::LocalModelServerConfig& config) {
  ModelServerConfigDto out;
  out.id = config.id.to_string();
  out.name = config.name;
  out.base_url = config.endpoint.base_url;
  out.port = config.endpoint.port;
  if (config.model.source)
    out.model_source = std::visit(Overloaded{
                                      [](const d::ModelSourceLocalPath& s) -> ModelSourceDto {
                                        return ModelSourceLocalPathDto{s.path.text()};
                                      },
                                      [](const d::ModelSourceHuggingFace& s) -> ModelSourceDto {
                                        return ModelSourceHuggingFaceDto{s.repo.text()};
                                      },
                                  },
                                  *config.model.source);
  out.served_model_name = config.model.served_name;
  out.binary_path = config.binary;
  out.host = config.options.host;
  out.gpu_layers = config.options.gpu_layers;
  out.context_size = config.options.context_size;
  out.jinja = config.options.jinja;
  out.args = config.args;
  out.auto_start = config.auto_start;
  switch (config.stop_policy) {
    case d::StopPolicy::KeepAlive: out.stop_policy = StopPolicyDto::KeepAlive; break;
    case d::StopPolicy::StopWhenUnused: out.stop_policy = StopPolicyDto::StopWhenUnused; break;
    case d::StopPolicy::StopOnAppExit: out.stop_policy = StopPolicyDto::StopOnAppExit; break;
  }
  out.warmup_deadline_secs = config.warmup_deadline_secs;
  return out;
}

constexpr auto json_schema(json::Tag<ModelServerKindDto>) {
  return json::names<ModelServerKindDto>({{ModelServerKindDto::LlamaCpp, "llamaCpp"}});
}
KAVO_JSON_DEFINE(ModelServerKindDto)

constexpr auto json_schema(json::Tag<StopPolicyDto>) {
  using E = StopPolicyDto;
  return json::names<E>({{E::KeepAlive, "keepAlive"},
                         {E::StopWhenUnused, "stopWhenUnused"},
                         {E::StopOnAppExit, "stopOnAppExit"}});
}
KAVO_JSON_DEFINE(StopPolicyDto)

constexpr auto json_schema(json::Tag<ModelSourceLocalPathDto>) {
  using R = ModelSourceLocalPathDto;
  return json::record<R>("variant ModelSourceDto::LocalPath", json::required("path", &R::path));
}
KAVO_JSON_DEFINE(ModelSourceLocalPathDto)

constexpr auto json_schema(json::Tag<ModelSourceHuggingFaceDto>) {
  using R = ModelSourceHuggingFaceDto;
  return json::record<R>("variant ModelSourceDto::HuggingFace", json::required("repo", &R::repo));
}
KAVO_JSON_DEFINE(ModelSourceHuggingFaceDto)

constexpr auto json_schema(json::Tag<ModelSourceDto>) {
  return json::internally_tagged<ModelSourceDto>(
      "ModelSourceDto", "type", json::alternative<ModelSourceLocalPathDto>("localPath"),
      json::alternative<ModelSourceHuggingFaceDto>("huggingFace"));
}
KAVO_JSON_DEFINE(ModelSourceDto)

// The optional members are left out of answers when absent; `modelPath` is
// emptied before writing, so it is never written.
constexpr auto json_schema(json::Tag<ModelServerConfigDto>) {
  using R = ModelServerConfigDto;
  return json::record<R>(
      "ModelServerConfigDto", json::required("id", &R::id), json::required("kind", &R::kind),
      json::required("name", &R::name), json::required("baseURL", &R::base_url),
      json::required("port", &R::port),
      json::defaulted("modelSource", &R::model_source, json::omit_absent),
      json::defaulted("modelPath", &R::model_path, json::omit_absent),
      json::required("servedModelName", &R::served_model_name),
      json::defaulted("binaryPath", &R::binary_path, json::omit_absent),
      json::defaulted("host", &R::host),
      json::defaulted("gpuLayers", &R::gpu_layers, json::omit_absent),
      json::defaulted("contextSize", &R::context_size, json::omit_absent),
      json::defaulted("jinja", &R::jinja), json::defaulted("args", &R::args),
      json::required("autoStart", &R::auto_start), json::required("stopPolicy", &R::stop_policy),
      json::defaulted("warmupDeadlineSecs", &R::warmup_deadline_secs, json::omit_absent));
}

bool json_read(json::TextReader& in, ModelServerConfigDto& out) {
  return json::SchemaCodec<ModelServerConfigDto>::read(in, out);
}
bool json_read(json::TreeReader& in, ModelServerConfigDto& out) {
  return json::SchemaCodec<ModelServerConfigDto>::read(in, out);
}
void json_write(json::Writer& w, const ModelServerConfigDto& value) {
  if (!value.model_path) return json::SchemaCodec<ModelServerConfigDto>::write(w, value);
  ModelServerConfigDto written = value;
  written.model_path.reset();
  json::SchemaCodec<ModelServerConfigDto>::write(w, written);
}
std::string json_describe(json::Describer& d, json::Tag<ModelServerConfigDto>) {
  return json::describe_schema<ModelServerConfigDto>(d, {"modelPath"});
}

constexpr auto json_schema(json::Tag<SaveModelServerRequestDto>) {
  using R = SaveModelServerRequestDto;
  return json::record<R>("SaveModelServerRequestDto", json::required("config", &R::config));
}
KAVO_JSON_DEFINE(SaveModelServerRequestDto)

constexpr auto json_schema(json::Tag<PreviewModelServerCommandDto>) {
  using R = PreviewModelServerCommandDto;
  return json::record<R>("PreviewModelServerCommandDto", json::required("command", &R::command),
                         json::required("args", &R::args), json::required("display", &R::display));
}
KAVO_JSON_DEFINE(PreviewModelServerCommandDto)

}  // namespace kavo::backend::dto
