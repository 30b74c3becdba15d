// Ports through which the application runs local model servers, turns text
// into vectors, recalls memory notes and manages plugin packages, with the
// small records that travel through them.
//
// Every port may be called from several threads at once. Operations that
// touch files, processes or the network block (run them on a worker
// thread); `build_argv`, `build_spawn_spec`, `id`, `dimension`,
// `bundle_url`, `app_data_dir_label` and `validate` return at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/model_server.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/work_stores.hpp"

namespace kavo::domain {

struct SpawnSpec;

// The error of embedders.
struct EmbedderError {
  struct Unavailable {
    static constexpr std::string_view kText = "embedder unavailable: {}";
    std::string text;
  };
  struct UnsupportedStrategy {
    static constexpr std::string_view kText = "embedder strategy unsupported: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "embedder io failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(EmbedderError, Unavailable, UnsupportedStrategy, Io);
};

// The error of the local model server ports. `code()` is the short code
// reported beside the text.
struct ModelServerError {
  struct NotConfigured {
    static constexpr std::string_view kText = "not configured";
    static constexpr std::string_view kCode = "not_configured";
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid: {}";
    static constexpr std::string_view kCode = "invalid";
    std::string text;
  };
  struct PermissionDenied {
    static constexpr std::string_view kText = "permission denied: {}";
    static constexpr std::string_view kCode = "permission_denied";
    std::string text;
  };
  struct PathNotAccessible {
    static constexpr std::string_view kText = "path not accessible: {}";
    static constexpr std::string_view kCode = "path_not_accessible";
    std::string text;
  };
  struct PortOccupied {
    static constexpr std::string_view kText = "port occupied: {}";
    static constexpr std::string_view kCode = "port_occupied";
    std::uint16_t port = 0;
  };
  struct ModelServerInUse {
    static constexpr std::string_view kText = "model server in use: {}";
    static constexpr std::string_view kCode = "model_server_in_use";
    std::string text;
  };
  struct Probe {
    static constexpr std::string_view kText = "probe failed: {}";
    static constexpr std::string_view kCode = "probe";
    std::string text;
  };
  struct Process {
    static constexpr std::string_view kText = "process failed: {}";
    static constexpr std::string_view kCode = "process";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "store failed: {}";
    static constexpr std::string_view kCode = "store";
    std::string text;
  };
  struct Cancelled {
    static constexpr std::string_view kText = "cancelled";
    static constexpr std::string_view kCode = "cancelled";
  };
  struct Timeout {
    static constexpr std::string_view kText = "readiness timed out";
    static constexpr std::string_view kCode = "timeout";
  };
  KAVO_ERROR_ENUM(ModelServerError, NotConfigured, Invalid, PermissionDenied, PathNotAccessible,
                  PortOccupied, ModelServerInUse, Probe, Process, Store, Cancelled, Timeout);

  std::string_view code() const { return code_of(*this); }
};

// The error of the plugin package store.
struct PluginStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "plugin package not found";
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid plugin package: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "plugin package I/O error: {}";
    std::string text;
  };
  struct Format {
    static constexpr std::string_view kText = "plugin package format error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginStoreError, NotFound, Invalid, Io, Format);
};

// The error of the plugin manifest validator.
struct PluginManifestError {
  struct Json {
    static constexpr std::string_view kText = "invalid plugin manifest JSON: {}";
    std::string text;
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid plugin manifest: {}";
    std::string text;
  };
  struct IncompatibleEngine {
    static constexpr std::string_view kText = "incompatible Kavo engine: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginManifestError, Json, Invalid, IncompatibleEngine);
};

// The error of the plugin MCP server supervisor: a single text.
struct PluginMcpError {
  struct Failed {
    static constexpr std::string_view kText = "plugin MCP error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginMcpError, Failed);
};

template <class T>
using ModelServerResult = Result<T, ModelServerError>;

// The command line of a model server.
struct ModelServerArgv {
  std::string program;
  std::vector<std::string> args;

  friend bool operator==(const ModelServerArgv&, const ModelServerArgv&) = default;
};

enum class ModelServerReadiness : std::uint8_t { Ready, NotReady };

// What `status` reports of a managed process.
struct ManagedProcessStatus {
  struct Running {
    friend bool operator==(const Running&, const Running&) = default;
  };
  // The exit code when it exited normally, none when a signal ended it.
  struct Exited {
    std::optional<std::int32_t> code;
    friend bool operator==(const Exited&, const Exited&) = default;
  };
  // Never started, or already killed.
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  using Variant = std::variant<Running, Exited, Unknown>;

  template <AlternativeOf<Variant> V>
  ManagedProcessStatus(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const ManagedProcessStatus&, const ManagedProcessStatus&) = default;

  Variant value;
};

// One progress report of a model download.
struct ModelDownloadProgress {
  std::optional<std::uint64_t> downloaded_bytes;
  // Absent when the server announced no size.
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> file;

  friend bool operator==(const ModelDownloadProgress&, const ModelDownloadProgress&) = default;
};

// A cancellation flag shared by whoever may cancel a download and the
// downloader; copies share one flag. Once set it stays set: a new attempt
// needs a new handle. Lock-free, so `cancel` from any thread is seen at the
// downloader's next check.
class ModelArtifactCancel {
 public:
  static ModelArtifactCancel create() { return ModelArtifactCancel(); }

  void cancel() const { flag_->exchange(true); }
  bool is_cancelled() const { return flag_->load(); }

 private:
  ModelArtifactCancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct ModelArtifactResolution {
  ModelPath model_path;
  // True when the file was already on disk and nothing was downloaded.
  bool from_cache = false;

  friend bool operator==(const ModelArtifactResolution&, const ModelArtifactResolution&) = default;
};

struct EmbedderEnvReport {
  // The known ONNX models already in the local cache, in known-model order.
  std::vector<std::string> onnx_cached_models;
  bool ollama_detected = false;

  friend bool operator==(const EmbedderEnvReport&, const EmbedderEnvReport&) = default;
};

struct RecallQuery {
  std::string query;
  // The most tokens the recalled notes may take, by the recall's estimate.
  std::uint64_t token_budget = 0;

  friend bool operator==(const RecallQuery&, const RecallQuery&) = default;
};

class ModelServerRegistry {
 public:
  virtual ~ModelServerRegistry() = default;
  virtual ModelServerResult<std::optional<LocalModelServerConfig>> get(LocalModelServerId id) = 0;
  // In stored order.
  virtual ModelServerResult<std::vector<LocalModelServerConfig>> list() = 0;
  // Replaces the configuration of the same id where it stands, or appends;
  // then writes the whole document.
  virtual ModelServerResult<void> save(LocalModelServerConfig config) = 0;
  // Removes every configuration with the id and rewrites the document;
  // an unknown id succeeds.
  virtual ModelServerResult<void> delete_(LocalModelServerId id) = 0;
};

class ModelServerRuntime {
 public:
  virtual ~ModelServerRuntime() = default;
  // Fails (`PathNotAccessible`) when the server program or the model file
  // cannot be found.
  virtual ModelServerResult<ModelServerArgv> build_argv(const LocalModelServerConfig& config) = 0;
  // `build_argv`'s program and args, `cwd` "/", empty env, no plans.
  virtual ModelServerResult<SpawnSpec> build_spawn_spec(const LocalModelServerConfig& config) = 0;
};

class ModelServerProbe {
 public:
  virtual ~ModelServerProbe() = default;
  // `Ready` when the server answers its model list with success; never
  // fails.
  virtual ModelServerReadiness probe(const ModelServerEndpoint& endpoint) = 0;
};

// Long-running processes kept under text handles (random UUIDs).
class ManagedProcess {
 public:
  virtual ~ManagedProcess() = default;
  // A `cwd` of exactly "/" leaves the working folder inherited. A start
  // failure is `Process`.
  virtual ModelServerResult<std::string> spawn(SpawnSpec spec) = 0;
  // Forgets the handle and asks the process to end, without waiting. An
  // unknown handle succeeds.
  virtual ModelServerResult<void> kill(std::string_view handle) = 0;
  // A handle whose process exited stays `Exited` until killed.
  virtual ModelServerResult<ManagedProcessStatus> status(std::string_view handle) = 0;
};

using DownloadProgressCallback = std::function<void(const ModelDownloadProgress&)>;

class ModelArtifactDownloader {
 public:
  virtual ~ModelArtifactDownloader() = default;
  // The GGUF file of the reference from the local cache, or downloaded into
  // it with progress reports (called on the downloader's thread). A flag
  // set before or during the call ends it with `Cancelled`.
  virtual ModelServerResult<ModelArtifactResolution> resolve_hf_model(
      const HfModelRef& model, ModelArtifactCancel cancel, DownloadProgressCallback progress) = 0;
};

// The text of an embedder whose strategy has no engine; the strategy's
// name fills the braces.
inline constexpr std::string_view kEmbedderNotImplemented =
    "embedder strategy `{}` is not implemented yet (follow-up: real ONNX/HTTP backend)";

class Embedder {
 public:
  virtual ~Embedder() = default;
  // The id of the profile it was made from.
  virtual std::string id() const = 0;
  // A vector of `dimension()` components.
  virtual Result<std::vector<float>, EmbedderError> embed(std::string_view text) = 0;
  virtual std::uint64_t dimension() const = 0;
};

class EmbedderEnvInspector {
 public:
  virtual ~EmbedderEnvInspector() = default;
  // Never fails: checks that cannot complete give an empty report.
  virtual EmbedderEnvReport inspect() = 0;
};

class MemoryRecall {
 public:
  virtual ~MemoryRecall() = default;
  // Index entries chosen for the query, in the recall's order of
  // preference, within the token budget; a budget of 0 gives none without
  // reading anything.
  virtual Result<std::vector<MemoryIndexEntry>, MemoryError> recall(const ProjectPath& root,
                                                                    const RecallQuery& query) = 0;
};

// "kavo-plugin://<plugin>/current/<third>/<second>", the URL of a bundled
// plugin asset; `second` and `third` are the second and third arguments of
// `bundle_url`.
std::string plugin_bundle_url(std::string_view plugin, std::string_view second,
                              std::string_view third);

// Plugin packages in the plugin folder of the user data folder: installed
// packages, a staging area and a trash folder.
class PluginPackageStore {
 public:
  virtual ~PluginPackageStore() = default;
  virtual Result<std::vector<PluginPackageRef>, PluginStoreError> list_installed() = 0;
  // The manifest "kavo-plugin.json"; missing is `NotFound`.
  virtual Result<std::string, PluginStoreError> read_manifest(const PluginPackageRef& package) = 0;
  // Unpacks a ZIP archive into a new staging folder; installs nothing.
  virtual Result<StagedPluginPackage, PluginStoreError> install_from_archive(
      std::string_view archive) = 0;
  virtual Result<StagedPluginPackage, PluginStoreError> install_from_directory(
      std::string_view folder) = 0;
  // Replaces any earlier package of that id.
  virtual Result<PluginPackageRef, PluginStoreError> commit_install(StagedPluginPackage staged,
                                                                    const PluginId& plugin) = 0;
  // None: not installed. False: deleted. True: moved to the trash because
  // it could not be deleted.
  virtual Result<std::optional<bool>, PluginStoreError> remove_package(const PluginId& plugin) = 0;
  // plugin_bundle_url of the plugin's id and the two texts.
  virtual std::string bundle_url(const PluginId& plugin, std::string_view second,
                                 std::string_view third) = 0;
  // The folder that holds the plugin folder; none when it has no parent.
  virtual std::optional<std::string> app_data_dir_label() = 0;
};

class PluginManifestValidator {
 public:
  virtual ~PluginManifestValidator() = default;
  virtual Result<PluginManifest, PluginManifestError> validate(std::string_view manifest) = 0;
};

class PluginMcpSupervisor {
 public:
  virtual ~PluginMcpSupervisor() = default;
  // Stops the running servers not in the list, starts those of the list
  // not running, leaves the rest; the status of each server of the list.
  virtual Result<PluginMcpStatusSet, PluginMcpError> reconcile(
      std::vector<PluginMcpServerSpec> servers) = 0;
  // A plugin without running servers succeeds.
  virtual Result<void, PluginMcpError> stop_plugin(const PluginId& plugin) = 0;
};

}  // namespace kavo::domain
