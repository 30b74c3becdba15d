#include "application/model_server/ensurer.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <limits>
#include <system_error>

#include "application/model_server/debouncer.hpp"
#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/managed_process.hpp"
#include "domain/ports/model_server_probe.hpp"
#include "domain/ports/model_server_registry.hpp"
#include "domain/ports/model_server_runtime.hpp"

namespace kavo::application {

using domain::LocalModelServerConfig;
using domain::LocalModelServerId;
using domain::ModelServerError;
using domain::ModelServerLifecycleStatus;
using Status = domain::ManagedProcessStatus;

EnsureLocalModelServerOutput ready(const LocalModelServerConfig& config, bool started) {
  return {config.endpoint.base_url, config.model.served_name, started};
}

std::optional<std::string> hf_source(const LocalModelServerConfig& config) {
  if (!config.model.source) return std::nullopt;
  if (const auto* hub = std::get_if<domain::ModelSourceHuggingFace>(&*config.model.source))
    return hub->repo.text();
  return std::nullopt;
}

ModelServerError premature_exit_error(std::optional<std::int32_t> code) {
  if (code)
    return ModelServerError::Process{
        "model server exited before readiness with code " + std::to_string(*code)};
  return ModelServerError::Process{"model server exited before readiness"};
}

// What the download thread leaves for the ensure that waits on it.
struct ModelServerEnsurer::DownloadRun {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<domain::ModelServerResult<domain::ModelArtifactResolution>> result;
};

ModelServerEnsurer::ModelServerEnsurer(ModelServerEnsurerPorts ports) : ports_(std::move(ports)) {}

ModelServerEnsurer::~ModelServerEnsurer() {
  std::lock_guard lock(parked_mutex_);
  for (auto& [thread, run] : parked_) thread.join();
}

ModelServerEnsurer& ModelServerEnsurer::with_model_artifact_downloader(
    std::shared_ptr<domain::ModelArtifactDownloader> downloader) {
  downloader_ = std::move(downloader);
  return *this;
}

void ModelServerEnsurer::publish(LocalModelServerId id, ModelServerLifecycleStatus status) {
  ports_.events->publish(domain::DomainEvent::ModelServerStatusChanged{id, std::move(status)});
}

AppError ModelServerEnsurer::fail(LocalModelServerId id, const ModelServerError& error) {
  publish(id, ModelServerLifecycleStatus::Failed{std::string(error.code()), error.message()});
  return to_app_error(error);
}

EnsureResult ModelServerEnsurer::execute_inner(LocalModelServerId id) {
  const std::optional<LocalModelServerConfig> found = KAVO_TRY(ports_.registry->get(id));
  if (!found) return std::unexpected(to_app_error(ModelServerError::NotConfigured{}));
  const LocalModelServerConfig& config = *found;
  const auto failed = [&](const ModelServerError& e) {
    return std::unexpected(fail(config.id, e));
  };

  publish(config.id, ModelServerLifecycleStatus::Probing{});
  if (ports_.probe->probe(config.endpoint) == domain::ModelServerReadiness::Ready) {
    publish(config.id, ModelServerLifecycleStatus::Ready{true});
    return ready(config, false);
  }
  if (!config.auto_start)
    return failed(ModelServerError::Probe{"server unreachable and autoStart=false"});
  if (auto checked = ensure_model_path_accessible(config); !checked)
    return failed(checked.error());
  if (auto checked = ensure_no_active_port_collision(config); !checked)
    return failed(checked.error());
  auto spawn_config = prepare_spawn_config(config);
  if (!spawn_config) return failed(spawn_config.error());

  publish(config.id, ModelServerLifecycleStatus::Starting{});
  auto spec = ports_.runtime->build_spawn_spec(*spawn_config);
  if (!spec) return failed(spec.error());
  auto handle = ports_.process->spawn(std::move(*spec));
  if (!handle) return failed(handle.error());
  {
    std::lock_guard lock(active_mutex_);
    active_.insert_or_assign(
        config.id, ActiveServer{*handle, spawn_config->endpoint.port, spawn_config->stop_policy});
  }
  return wait_for_started_server(*spawn_config, *handle);
}

domain::ModelServerResult<void> ModelServerEnsurer::ensure_model_path_accessible(
    const LocalModelServerConfig& config) {
  if (!config.model.source) return {};
  const auto* local = std::get_if<domain::ModelSourceLocalPath>(&*config.model.source);
  if (!local) return {};
  const std::string& path = local->path.text();
  if (path.empty())
    return std::unexpected(ModelServerError::PathNotAccessible{"model.source.path missing"});
  const auto exists = ports_.fs->exists(path);
  if (!exists) {
    if (const auto* denied = std::get_if<domain::FsError::PermissionDenied>(&exists.error().value))
      return std::unexpected(ModelServerError::PermissionDenied{denied->path});
    return std::unexpected(ModelServerError::PathNotAccessible{exists.error().message()});
  }
  if (!*exists) return std::unexpected(ModelServerError::PathNotAccessible{path});
  return {};
}

domain::ModelServerResult<void> ModelServerEnsurer::ensure_no_active_port_collision(
    const LocalModelServerConfig& config) {
  std::vector<std::pair<LocalModelServerId, ActiveServer>> tracked = active();
  for (const auto& [id, server] : tracked) {
    if (server.port != config.endpoint.port) continue;
    const Status status = KAVO_TRY(ports_.process->status(server.handle));
    if (std::holds_alternative<Status::Running>(status.value))
      return std::unexpected(ModelServerError::PortOccupied{config.endpoint.port});
    forget_if(id, server.handle);
  }
  return {};
}

domain::ModelServerResult<LocalModelServerConfig> ModelServerEnsurer::prepare_spawn_config(
    LocalModelServerConfig config) {
  if (!config.model.source || !downloader_) return config;
  const auto* hub = std::get_if<domain::ModelSourceHuggingFace>(&*config.model.source);
  if (!hub) return config;

  const domain::ModelArtifactCancel cancel = domain::ModelArtifactCancel::create();
  {
    std::lock_guard lock(downloads_mutex_);
    downloads_.insert_or_assign(config.id, cancel);
  }
  auto debouncer = std::make_shared<std::pair<std::mutex, DownloadProgressDebouncer>>(
      std::piecewise_construct, std::forward_as_tuple(),
      std::forward_as_tuple(config.id, hub->repo.text(), ports_.events, ports_.clock));
  domain::DownloadProgressCallback progress = [debouncer](const domain::ModelDownloadProgress& p) {
    std::lock_guard lock(debouncer->first);
    debouncer->second.on_progress(p);
  };

  // The bound counts from the download's start: taken after the thread
  // starts, a slow scheduler would move it past time already spent.
  const auto deadline = ports_.clock->now() + ports_.settings.download_timeout;
  auto run = std::make_shared<DownloadRun>();
  std::thread thread;
  try {
    thread = std::thread(
        [run, downloader = downloader_, repo = hub->repo, cancel, progress = std::move(progress)] {
          auto result = downloader->resolve_hf_model(repo, cancel, progress);
          {
            std::lock_guard lock(run->mutex);
            run->result = std::move(result);
          }
          run->done.notify_all();
        });
  } catch (const std::system_error& e) {
    // The user's process limit refuses the download its thread: this
    // ensure fails, nothing else.
    std::lock_guard lock(downloads_mutex_);
    downloads_.erase(config.id);
    return std::unexpected(
        ModelServerError::Process{fmt::format("no thread for the model download: {}", e.what())});
  }

  std::optional<domain::ModelServerResult<domain::ModelArtifactResolution>> result;
  {
    std::unique_lock lock(run->mutex);
    while (!run->result && ports_.clock->now() < deadline)
      ports_.clock->wait_until(run->done, lock, deadline);
    result = run->result;
  }
  {
    std::lock_guard lock(downloads_mutex_);
    downloads_.erase(config.id);
  }
  if (!result) {
    // The thread ends at its downloader's next look at the flag.
    cancel.cancel();
    park(std::move(thread), std::move(run));
    return std::unexpected(ModelServerError::Timeout{});
  }
  thread.join();
  if (!*result) return std::unexpected(result->error());
  config.model.source = domain::ModelSourceLocalPath{(*result)->model_path};
  return config;
}

void ModelServerEnsurer::park(std::thread thread, std::shared_ptr<DownloadRun> run) {
  std::lock_guard lock(parked_mutex_);
  std::erase_if(parked_, [](auto& entry) {
    bool ended = false;
    {
      std::lock_guard run_lock(entry.second->mutex);
      ended = entry.second->result.has_value();
    }
    if (ended) entry.first.join();
    return ended;
  });
  parked_.emplace_back(std::move(thread), std::move(run));
}

EnsureResult ModelServerEnsurer::wait_for_started_server(const LocalModelServerConfig& config,
                                                         const std::string& handle) {
  const std::optional<std::string> hint = hf_source(config);
  const auto deadline =
      ports_.clock->now() + (config.warmup_deadline_secs
                                 ? std::chrono::seconds(*config.warmup_deadline_secs)
                                 : ports_.settings.default_warmup_deadline);
  std::uint64_t unready = 0;
  while (true) {
    if (ports_.probe->probe(config.endpoint) == domain::ModelServerReadiness::Ready) {
      publish(config.id, ModelServerLifecycleStatus::Ready{false});
      return ready(config, true);
    }
    const auto status = ports_.process->status(handle);
    if (!status) {
      // Whatever the process does, it was started for this ensure alone.
      stop_started_server(config.id, handle);
      return std::unexpected(fail(config.id, status.error()));
    }
    if (std::holds_alternative<Status::Unknown>(status->value)) {
      forget_if(config.id, handle);
      return std::unexpected(fail(config.id, ModelServerError::Process{"process status unknown"}));
    }
    if (const auto* exited = std::get_if<Status::Exited>(&status->value)) {
      forget_if(config.id, handle);
      return std::unexpected(fail(config.id, premature_exit_error(exited->code)));
    }
    if (unready < std::numeric_limits<std::uint64_t>::max()) ++unready;
    if (unready == ports_.settings.download_notice_after && hint)
      publish(config.id, ModelServerLifecycleStatus::Downloading{std::nullopt, std::nullopt,
                                                                 std::nullopt, hint});
    if (ports_.clock->now() >= deadline) {
      stop_started_server(config.id, handle);
      return std::unexpected(fail(config.id, ModelServerError::Timeout{}));
    }
    ports_.clock->sleep_for(ports_.settings.probe_interval);
  }
}

void ModelServerEnsurer::stop_started_server(LocalModelServerId id, const std::string& handle) {
  (void)ports_.process->kill(handle);
  std::lock_guard lock(active_mutex_);
  active_.erase(id);
}

void ModelServerEnsurer::forget_if(LocalModelServerId id, const std::string& handle) {
  std::lock_guard lock(active_mutex_);
  if (auto it = active_.find(id); it != active_.end() && it->second.handle == handle)
    active_.erase(it);
}

AppResult<void> ModelServerEnsurer::stop_on_app_exit() {
  {
    std::lock_guard lock(downloads_mutex_);
    for (const auto& [id, cancel] : downloads_) cancel.cancel();
  }
  std::optional<ModelServerError> first;
  for (const auto& [id, server] : active()) {
    if (server.stop_policy != domain::StopPolicy::StopOnAppExit) continue;
    if (auto killed = ports_.process->kill(server.handle); !killed) {
      if (!first) first = killed.error();
      continue;
    }
    forget_if(id, server.handle);
  }
  if (first) return std::unexpected(to_app_error(*first));
  return {};
}

std::vector<std::pair<LocalModelServerId, ActiveServer>> ModelServerEnsurer::active() const {
  std::lock_guard lock(active_mutex_);
  return {active_.begin(), active_.end()};
}

std::size_t ModelServerEnsurer::downloads_in_progress() const {
  std::lock_guard lock(downloads_mutex_);
  return downloads_.size();
}

}  // namespace kavo::application
