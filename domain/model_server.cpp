#include "domain/model_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

namespace {


std::unexpected<DomainError> invariant(std::string text) {
  return std::unexpected(DomainError(DomainError::Invariant{std::move(text)}));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

// Four decimal numbers 0..255 without leading zeros, the first being 127.
bool is_ipv4_loopback(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i < host.size() && host[i] != '.') continue;
    const std::string_view part = host.substr(start, i - start);
    if (count == parts.size() || part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    for (const char c : part) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    parts[count++] = value;
    start = i + 1;
  }
  return count == parts.size() && parts[0] == 127;
}

bool is_local_host(std::string_view host) {
  return host == "::1" || equals_ignoring_ascii_case(host, "localhost") || is_ipv4_loopback(host);
}

// The host of a URL authority: past any user information, without a port.
std::string_view host_of(std::string_view authority) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  const std::size_t close = authority.find(']');
  if (authority.starts_with('[') && close != std::string_view::npos)
    return authority.substr(1, close - 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

std::expected<ModelPath, DomainError> ModelPath::create(std::string text) {
  KAVO_TRY(validation::non_empty(text, "modelServer.model.path"));
  if (!validation::is_absolute_any_separator_or_drive(text)) return invariant("modelServer.model.path must be absolute");
  return ModelPath(std::move(text));
}

std::expected<HfModelRef, DomainError> HfModelRef::create(std::string text) {
  KAVO_TRY(validation::non_empty(text, "modelServer.model.source.repo"));
  if (validation::contains_white_space(text))
    return invariant("modelServer.model.source.repo must not contain spaces");
  if (text.starts_with("http://") || text.starts_with("https://"))
    return invariant("modelServer.model.source.repo must not be an URL in V1");
  if (std::count(text.begin(), text.end(), ':') > 1)
    return invariant("modelServer.model.source.repo must contain at most one ':'");
  const std::size_t colon = text.find(':');
  const std::string_view repo = std::string_view(text).substr(0, colon);
  const std::size_t slash = repo.find('/');
  if (std::count(repo.begin(), repo.end(), '/') != 1 || slash == 0 || slash + 1 == repo.size())
    return invariant(
        "modelServer.model.source.repo must be namespace/repo or namespace/repo:quant");
  if (colon != std::string::npos && colon + 1 == text.size())
    return invariant("modelServer.model.source.repo quant must not be empty");
  return HfModelRef(std::move(text));
}

std::expected<LocalModelRef, DomainError> LocalModelRef::create(std::string id, std::string label,
                                                                std::optional<ModelSource> source,
                                                                std::string served_name) {
  KAVO_TRY(validation::non_empty(id, "modelServer.model.id"));
  KAVO_TRY(validation::non_empty(label, "modelServer.model.label"));
  KAVO_TRY(validation::non_empty(served_name, "modelServer.model.servedName"));
  return LocalModelRef{std::move(id), std::move(label), std::move(source), std::move(served_name)};
}

std::expected<std::string, DomainError> normalise_base_url(std::string_view base_url) {
  std::string_view base = validation::trim_white_space(base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  KAVO_TRY(validation::non_empty(base, "modelServer.endpoint.baseURL"));
  if (!base.starts_with("http://") && !base.starts_with("https://"))
    return invariant("modelServer.endpoint.baseURL must start with http:// or https://");

  // The authority ends at a query or fragment, as for any URL reader: else
  // "http://evil.com?@127.0.0.1" would pass for a local address. Some
  // readers also end it at a backslash, others do not: both readings must
  // be local.
  const std::string_view rest = base.substr(base.find("://") + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::string_view short_authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (!is_local_host(host_of(authority)) || !is_local_host(host_of(short_authority)))
    return invariant("modelServer.endpoint.baseURL must target localhost in V1");

  std::string out(base);
  if (!base.ends_with("/v1")) out += "/v1";
  return out;
}

std::expected<ModelServerEndpoint, DomainError> ModelServerEndpoint::create(
    std::string_view base_url, std::uint16_t port) {
  std::string normalised = KAVO_TRY(normalise_base_url(base_url));
  if (port == 0) return invariant("modelServer.endpoint.port must be in 1..=65535");
  return ModelServerEndpoint{std::move(normalised), port};
}

std::expected<void, DomainError> LlamaCppOptions::validate() const {
  KAVO_TRY(validation::non_empty(host, "modelServer.options.host"));
  if (validation::contains_white_space(host))
    return invariant("modelServer.options.host must not contain spaces");
  if (gpu_layers == 0u) return invariant("modelServer.options.gpuLayers must be > 0");
  if (context_size == 0u) return invariant("modelServer.options.contextSize must be > 0");
  return {};
}

std::expected<void, DomainError> validate_free_args(std::span<const std::string> args) {
  static constexpr std::array<std::string_view, 10> kReserved = {
      "-m",     "-c",      "-hf",     "-ngl",       "--port",
      "--host", "--model", "--jinja", "--ctx-size", "--gpu-layers"};
  const auto reserved = [](std::string_view flag) {
    return std::find(kReserved.begin(), kReserved.end(), flag) != kReserved.end();
  };
  for (const std::string& arg : args) {
    // The whole argument, else what stands before its first "=".
    std::string_view flag = arg;
    if (!reserved(flag)) flag = flag.substr(0, flag.find('='));
    if (reserved(flag))
      return invariant(fmt::format("modelServer.args contains reserved flag {}", flag));
  }
  return {};
}

std::expected<void, DomainError> validate_warmup_deadline_secs(std::optional<std::uint64_t> secs) {
  if (secs && (*secs < kMinWarmupDeadlineSecs || *secs > kMaxWarmupDeadlineSecs))
    return invariant(fmt::format("modelServer.warmupDeadlineSecs must be between {} and {}",
                                 kMinWarmupDeadlineSecs, kMaxWarmupDeadlineSecs));
  return {};
}

std::expected<LocalModelServerConfig, DomainError> LocalModelServerConfig::create(
    LocalModelServerId id, std::string name, ModelServerEndpoint endpoint, LocalModelRef model,
    std::optional<std::string> binary, LlamaCppOptions options, std::vector<std::string> args,
    bool auto_start, StopPolicy stop_policy) {
  KAVO_TRY(validation::non_empty(name, "modelServer.name"));
  KAVO_TRY(options.validate());
  KAVO_TRY(validate_free_args(args));
  if (auto_start && !model.source) return invariant("modelServer.autoStart requires model.source");
  return LocalModelServerConfig{id,
                                LocalModelServerKind::LlamaCpp,
                                std::move(name),
                                std::move(endpoint),
                                std::move(model),
                                std::move(binary),
                                std::move(options),
                                std::move(args),
                                auto_start,
                                stop_policy,
                                std::nullopt};
}

std::expected<LocalModelServerConfig, DomainError>
LocalModelServerConfig::with_warmup_deadline_secs(std::optional<std::uint64_t> secs) const {
  KAVO_TRY(validate_warmup_deadline_secs(secs));
  LocalModelServerConfig out = *this;
  out.warmup_deadline_secs = secs;
  return out;
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<LocalModelServerKind>) {
  return json::names<LocalModelServerKind>({{LocalModelServerKind::LlamaCpp, "llamaCpp"}});
}
KAVO_JSON_DEFINE(LocalModelServerKind)

constexpr auto json_schema(json::Tag<StopPolicy>) {
  return json::names<StopPolicy>({{StopPolicy::KeepAlive, "keepAlive"},
                                  {StopPolicy::StopWhenUnused, "stopWhenUnused"},
                                  {StopPolicy::StopOnAppExit, "stopOnAppExit"}});
}
KAVO_JSON_DEFINE(StopPolicy)

constexpr auto json_schema(json::Tag<ModelSourceLocalPath>) {
  using R = ModelSourceLocalPath;
  return json::record<R>("variant ModelSource::LocalPath", json::required("path", &R::path));
}
KAVO_JSON_DEFINE(ModelSourceLocalPath)

constexpr auto json_schema(json::Tag<ModelSourceHuggingFace>) {
  using R = ModelSourceHuggingFace;
  return json::record<R>("variant ModelSource::HuggingFace", json::required("repo", &R::repo));
}
KAVO_JSON_DEFINE(ModelSourceHuggingFace)

constexpr auto json_schema(json::Tag<ModelSource>) {
  return json::internally_tagged<ModelSource>(
      "ModelSource", "type", json::alternative<ModelSourceLocalPath>("localPath"),
      json::alternative<ModelSourceHuggingFace>("huggingFace"));
}
KAVO_JSON_DEFINE(ModelSource)

constexpr auto json_schema(json::Tag<LocalModelRef>) {
  using R = LocalModelRef;
  return json::record<R>("LocalModelRef", json::required("id", &R::id),
                         json::required("label", &R::label),
                         json::optional("source", &R::source, json::omit_absent),
                         json::required("servedName", &R::served_name));
}
KAVO_JSON_DEFINE(LocalModelRef)

constexpr auto json_schema(json::Tag<ModelServerEndpoint>) {
  using R = ModelServerEndpoint;
  return json::record<R>("ModelServerEndpoint", json::required("baseURL", &R::base_url),
                         json::required("port", &R::port));
}
KAVO_JSON_DEFINE(ModelServerEndpoint)

constexpr auto json_schema(json::Tag<LlamaCppOptions>) {
  using R = LlamaCppOptions;
  return json::record<R>("LlamaCppOptions", json::required("host", &R::host),
                         json::optional("gpuLayers", &R::gpu_layers, json::omit_absent),
                         json::optional("contextSize", &R::context_size, json::omit_absent),
                         json::required("jinja", &R::jinja));
}
KAVO_JSON_DEFINE(LlamaCppOptions)

// The one rule checked on read: a stored warm-up deadline out of bounds
// refuses the configuration.
DomainResult<void> check_stored_model_server(LocalModelServerConfig& c) {
  return validate_warmup_deadline_secs(c.warmup_deadline_secs);
}

constexpr auto json_schema(json::Tag<LocalModelServerConfig>) {
  using R = LocalModelServerConfig;
  return json::record<R>(
             "LocalModelServerConfig", json::required("id", &R::id),
             json::required("kind", &R::kind), json::required("name", &R::name),
             json::required("endpoint", &R::endpoint), json::required("model", &R::model),
             json::optional("binary", &R::binary, json::omit_absent),
             json::required("options", &R::options), json::defaulted("args", &R::args),
             json::required("autoStart", &R::auto_start),
             json::defaulted("stopPolicy", &R::stop_policy),
             json::optional("warmupDeadlineSecs", &R::warmup_deadline_secs, json::omit_absent))
      .checked(&check_stored_model_server);
}
KAVO_JSON_DEFINE(LocalModelServerConfig)

constexpr auto json_schema(json::Tag<ModelPath>) { return json::wrapper(&ModelPath::text_); }
KAVO_JSON_DEFINE(ModelPath)

constexpr auto json_schema(json::Tag<HfModelRef>) { return json::wrapper(&HfModelRef::text_); }
KAVO_JSON_DEFINE(HfModelRef)

}  // namespace kavo::domain
