// Configuration of local llama.cpp model servers: the model served and its
// source, the endpoint clients use, the llama.cpp options and extra
// arguments, when the system may start and stop the server, and the status
// published while a server is being ensured.
//
// Constructors name the failing field by its dotted path under
// "modelServer". A configuration read from JSON is taken as stored, except
// that its warm-up deadline is checked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/error.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

enum class LocalModelServerKind : std::uint8_t { LlamaCpp };

enum class StopPolicy : std::uint8_t { KeepAlive, StopWhenUnused, StopOnAppExit };

// The absolute path of a model file, kept as given. The file is not looked at.
class ModelPath {
 public:
  ModelPath() = default;
  static std::expected<ModelPath, DomainError> create(std::string text);
  const std::string& text() const { return text_; }
  friend bool operator==(const ModelPath&, const ModelPath&) = default;

 private:
  explicit ModelPath(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(ModelPath);
  std::string text_;
};
KAVO_JSON_CODEC(ModelPath);

// A model hub reference "namespace/repo" or "namespace/repo:quant", kept as
// given. URLs are refused.
class HfModelRef {
 public:
  HfModelRef() = default;
  static std::expected<HfModelRef, DomainError> create(std::string text);
  const std::string& text() const { return text_; }
  friend bool operator==(const HfModelRef&, const HfModelRef&) = default;

 private:
  explicit HfModelRef(std::string text) : text_(std::move(text)) {}
  KAVO_JSON_SCHEMA_FRIEND(HfModelRef);
  std::string text_;
};
KAVO_JSON_CODEC(HfModelRef);

struct ModelSourceLocalPath {
  ModelPath path;
  friend bool operator==(const ModelSourceLocalPath&, const ModelSourceLocalPath&) = default;
};
struct ModelSourceHuggingFace {
  HfModelRef repo;
  friend bool operator==(const ModelSourceHuggingFace&, const ModelSourceHuggingFace&) = default;
};
using ModelSource = std::variant<ModelSourceLocalPath, ModelSourceHuggingFace>;

struct LocalModelRef {
  std::string id;
  std::string label;
  // Required when the server may be started on demand.
  std::optional<ModelSource> source;
  std::string served_name;

  // Checks id, label and served name in that order; keeps them untrimmed.
  static std::expected<LocalModelRef, DomainError> create(std::string id, std::string label,
                                                          std::optional<ModelSource> source,
                                                          std::string served_name);
  friend bool operator==(const LocalModelRef&, const LocalModelRef&) = default;
};

// Trims, drops trailing slashes, requires an http(s) URL of this machine
// (localhost, ::1 or 127.x.x.x) and makes it end in "/v1".
std::expected<std::string, DomainError> normalise_base_url(std::string_view base_url);

struct ModelServerEndpoint {
  // Normalised by `create`; the port in it (if any) is not compared with `port`.
  std::string base_url;
  std::uint16_t port = 0;

  static std::expected<ModelServerEndpoint, DomainError> create(std::string_view base_url,
                                                                std::uint16_t port);
  friend bool operator==(const ModelServerEndpoint&, const ModelServerEndpoint&) = default;
};

struct LlamaCppOptions {
  std::string host = "127.0.0.1";
  std::optional<std::uint32_t> gpu_layers;
  std::optional<std::uint32_t> context_size;
  bool jinja = false;

  std::expected<void, DomainError> validate() const;
  friend bool operator==(const LlamaCppOptions&, const LlamaCppOptions&) = default;
};

// Refuses an extra argument that repeats a flag the system sets itself,
// alone or as "flag=value".
std::expected<void, DomainError> validate_free_args(std::span<const std::string> args);

inline constexpr std::uint64_t kMinWarmupDeadlineSecs = 30;
inline constexpr std::uint64_t kMaxWarmupDeadlineSecs = 1800;

// Absent, or 30 to 1800 seconds.
std::expected<void, DomainError> validate_warmup_deadline_secs(std::optional<std::uint64_t> secs);

struct LocalModelServerConfig {
  LocalModelServerId id;
  LocalModelServerKind kind = LocalModelServerKind::LlamaCpp;
  std::string name;
  ModelServerEndpoint endpoint;
  LocalModelRef model;
  // Absent: `llama-server` found on the PATH.
  std::optional<std::string> binary;
  LlamaCppOptions options;
  std::vector<std::string> args;
  bool auto_start = false;
  StopPolicy stop_policy = StopPolicy::StopOnAppExit;
  // Absent: the ensuring use case's own default.
  std::optional<std::uint64_t> warmup_deadline_secs;

  // Checks the name, the options, the extra arguments and that auto-start
  // has a model source, in that order. No warm-up deadline is set.
  static std::expected<LocalModelServerConfig, DomainError> create(
      LocalModelServerId id, std::string name, ModelServerEndpoint endpoint, LocalModelRef model,
      std::optional<std::string> binary, LlamaCppOptions options, std::vector<std::string> args,
      bool auto_start, StopPolicy stop_policy);

  // This configuration with the deadline set (absent clears it).
  std::expected<LocalModelServerConfig, DomainError> with_warmup_deadline_secs(
      std::optional<std::uint64_t> secs) const;

  friend bool operator==(const LocalModelServerConfig&, const LocalModelServerConfig&) = default;
};

// The state of one server while the system ensures it. Its wire form
// belongs to the event relays.
struct ModelServerLifecycleStatus {
  struct NotConfigured {
    friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
  };
  struct Probing {
    friend bool operator==(const Probing&, const Probing&) = default;
  };
  struct Starting {
    friend bool operator==(const Starting&, const Starting&) = default;
  };
  // Progress as far as it is known.
  struct Downloading {
    std::optional<std::uint64_t> downloaded_bytes;
    std::optional<std::uint64_t> total_bytes;
    std::optional<float> percent;
    std::optional<std::string> source;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Ready {
    // A server already running was reused rather than started.
    bool reused = false;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // The code and text of the ModelServerError that ended the attempt.
  struct Failed {
    std::string code;
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Variant = std::variant<NotConfigured, Probing, Starting, Downloading, Ready, Failed>;

  template <AlternativeOf<Variant> V>
  ModelServerLifecycleStatus(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const ModelServerLifecycleStatus&,
                         const ModelServerLifecycleStatus&) = default;

  Variant value;
};

KAVO_JSON_CODEC(LocalModelServerKind);
KAVO_JSON_CODEC(StopPolicy);

KAVO_JSON_CODEC(ModelSourceLocalPath);
KAVO_JSON_CODEC(ModelSourceHuggingFace);
KAVO_JSON_CODEC(ModelSource);

KAVO_JSON_CODEC(LocalModelRef);

KAVO_JSON_CODEC(ModelServerEndpoint);

KAVO_JSON_CODEC(LlamaCppOptions);

KAVO_JSON_CODEC(LocalModelServerConfig);

}  // namespace kavo::domain
