// One ensure of a local model server over the ports: reuse a server that
// answers; else, when the configuration allows a start, check the model
// file and the port, download a hub model (on a thread of its own, bounded
// to 30 minutes), spawn `llama-server` and probe until it answers or its
// warm-up deadline passes. Every step is published as
// `modelServerStatusChanged`; every failure after the lookup as exactly one
// `failed` status.
//
// One instance serves every launch (behind EnsureLocalModelServer, which
// lets launches of one server share a run). It remembers the processes it
// started (port check, stop at exit) and the downloads in progress (cancel
// at exit); each map's lock is held for one map operation only, never
// across a port call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/model_server/clock.hpp"
#include "domain/model_server.hpp"
#include "domain/ports/model_artifact_downloader.hpp"
#include "domain/ports/model_server_error.hpp"

namespace kavo::domain {
class EventBus;
class FileSystem;
class ManagedProcess;
class ModelServerProbe;
class ModelServerRegistry;
class ModelServerRuntime;
}  // namespace kavo::domain

namespace kavo::application {

// A server process this ensurer started and still tracks.
struct ActiveServer {
  std::string handle;
  std::uint16_t port = 0;
  domain::StopPolicy stop_policy = domain::StopPolicy::StopOnAppExit;
  friend bool operator==(const ActiveServer&, const ActiveServer&) = default;
};

struct ModelServerEnsureSettings {
  // Unready probes of a started server before a hub model it fetches
  // itself is announced as downloading.
  std::uint64_t download_notice_after = 20;
  std::chrono::milliseconds probe_interval{250};
  std::chrono::seconds default_warmup_deadline{600};
  std::chrono::seconds download_timeout{1800};
};

// The output of a ready server: its base URL and served model name.
EnsureLocalModelServerOutput ready(const domain::LocalModelServerConfig& config, bool started);
// The hub reference the configuration's model comes from, if any.
std::optional<std::string> hf_source(const domain::LocalModelServerConfig& config);
domain::ModelServerError premature_exit_error(std::optional<std::int32_t> code);

struct ModelServerEnsurerPorts {
  std::shared_ptr<domain::ModelServerRegistry> registry;
  std::shared_ptr<domain::ModelServerProbe> probe;
  std::shared_ptr<domain::ManagedProcess> process;
  std::shared_ptr<domain::ModelServerRuntime> runtime;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::EventBus> events;
  std::shared_ptr<MonotonicClock> clock = std::make_shared<SteadyMonotonicClock>();
  ModelServerEnsureSettings settings = {};
};

class ModelServerEnsurer final : public LocalModelServerEnsurer {
 public:
  explicit ModelServerEnsurer(ModelServerEnsurerPorts ports);
  // Joins the download threads that were abandoned at their time bound;
  // their downloads were told to stop then.
  ~ModelServerEnsurer() override;
  ModelServerEnsurer(const ModelServerEnsurer&) = delete;
  ModelServerEnsurer& operator=(const ModelServerEnsurer&) = delete;

  // Hub models are downloaded before the spawn; without one the server
  // fetches them itself. Attach before the first ensure.
  ModelServerEnsurer& with_model_artifact_downloader(
      std::shared_ptr<domain::ModelArtifactDownloader> downloader);

  EnsureResult execute_inner(domain::LocalModelServerId id) override;
  // Cancels every download in progress (without waiting for it), then
  // kills the `stopOnAppExit` servers started here; a failed kill leaves
  // its entry and is the answer when it is the first, after all were tried.
  AppResult<void> stop_on_app_exit() override;

  // Kills the process (ignoring the outcome) and forgets the server.
  void stop_started_server(domain::LocalModelServerId id, const std::string& handle);

  std::vector<std::pair<domain::LocalModelServerId, ActiveServer>> active() const;
  std::size_t downloads_in_progress() const;

 private:
  struct DownloadRun;

  AppError fail(domain::LocalModelServerId id, const domain::ModelServerError& error);
  void publish(domain::LocalModelServerId id, domain::ModelServerLifecycleStatus status);
  domain::ModelServerResult<void> ensure_model_path_accessible(
      const domain::LocalModelServerConfig& config);
  domain::ModelServerResult<void> ensure_no_active_port_collision(
      const domain::LocalModelServerConfig& config);
  domain::ModelServerResult<domain::LocalModelServerConfig> prepare_spawn_config(
      domain::LocalModelServerConfig config);
  EnsureResult wait_for_started_server(const domain::LocalModelServerConfig& config,
                                       const std::string& handle);
  void forget_if(domain::LocalModelServerId id, const std::string& handle);
  void park(std::thread thread, std::shared_ptr<DownloadRun> run);

  std::shared_ptr<domain::ModelArtifactDownloader> downloader_;
  ModelServerEnsurerPorts ports_;

  mutable std::mutex active_mutex_;
  std::unordered_map<domain::LocalModelServerId, ActiveServer> active_;
  mutable std::mutex downloads_mutex_;
  std::unordered_map<domain::LocalModelServerId, domain::ModelArtifactCancel> downloads_;
  // Download threads given up at their time bound, joined once ended.
  std::mutex parked_mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<DownloadRun>>> parked_;
};

}  // namespace kavo::application
