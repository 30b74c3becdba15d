// Fakes of the model server ports and a hand-driven monotonic clock, for
// the model server use cases' tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/model_server/clock.hpp"
#include "domain/events.hpp"
#include "domain/model_server.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/managed_process.hpp"
#include "domain/ports/model_artifact_downloader.hpp"
#include "domain/ports/model_server_probe.hpp"
#include "domain/ports/model_server_registry.hpp"
#include "domain/ports/model_server_runtime.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::application::testing {

// Time moves only when told to, or by the pauses it is asked to make.
class ManualClock final : public MonotonicClock {
 public:
  time_point now() override { return time_point(duration(ticks_.load())); }
  void sleep_for(duration d) override { advance(d); }
  // A short real wait: the waiter looks at its signal and this clock again.
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point) override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  void advance(duration d) { ticks_ += d.count(); }
  // The time since the clock's start.
  duration elapsed() const { return duration(ticks_.load()); }

 private:
  std::atomic<duration::rep> ticks_ = 0;
};

// Keeps every event, for the test to read in order.
class EventLog final : public domain::testing::FakeEventBus {
 public:
  void publish(domain::DomainEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<domain::DomainEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The statuses published for `id`, in order.
  std::vector<domain::ModelServerLifecycleStatus> statuses(domain::LocalModelServerId id) const {
    std::vector<domain::ModelServerLifecycleStatus> out;
    for (const domain::DomainEvent& e : events())
      if (const auto* s = e.get_if<domain::DomainEvent::ModelServerStatusChanged>();
          s && s->server_id == id)
        out.push_back(s->status);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<domain::DomainEvent> events_;
};

class FakeModelServerRegistry final : public domain::ModelServerRegistry {
 public:
  domain::ModelServerResult<std::optional<domain::LocalModelServerConfig>> get(
      domain::LocalModelServerId id) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    for (const auto& c : servers)
      if (c.id == id) return c;
    return std::nullopt;
  }
  domain::ModelServerResult<std::vector<domain::LocalModelServerConfig>> list() override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    return servers;
  }
  domain::ModelServerResult<void> save(domain::LocalModelServerConfig config) override {
    std::lock_guard lock(mutex_);
    servers.push_back(std::move(config));
    return {};
  }
  domain::ModelServerResult<void> delete_(domain::LocalModelServerId id) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    deleted.push_back(id);
    std::erase_if(servers, [&](const auto& c) { return c.id == id; });
    return {};
  }
  std::vector<domain::LocalModelServerConfig> servers;
  std::vector<domain::LocalModelServerId> deleted;
  std::optional<domain::ModelServerError> fail;

 private:
  std::mutex mutex_;
};

// Answers from `script` first, then `otherwise`.
class ScriptedProbe final : public domain::ModelServerProbe {
 public:
  domain::ModelServerReadiness probe(const domain::ModelServerEndpoint&) override {
    {
      std::lock_guard lock(mutex_);
      ++probes;
    }
    if (before) before();
    std::lock_guard lock(mutex_);
    if (script.empty()) return otherwise;
    const auto next = script.front();
    script.pop_front();
    return next;
  }
  std::deque<domain::ModelServerReadiness> script;
  domain::ModelServerReadiness otherwise = domain::ModelServerReadiness::NotReady;
  // Runs at each probe, after counting it.
  std::function<void()> before;
  std::atomic<int> probes = 0;

 private:
  std::mutex mutex_;
};

// Handles "h1", "h2", ...; a handle's status is `statuses[handle]` when
// set, else Running until killed, Unknown after.
class FakeManagedProcess final : public domain::ManagedProcess {
 public:
  domain::ModelServerResult<std::string> spawn(domain::SpawnSpec spec) override {
    std::lock_guard lock(mutex_);
    if (spawn_fails) return std::unexpected(*spawn_fails);
    spawned.push_back(std::move(spec));
    return "h" + std::to_string(spawned.size());
  }
  domain::ModelServerResult<void> kill(std::string_view handle) override {
    std::lock_guard lock(mutex_);
    killed.emplace_back(handle);
    if (auto it = kill_fails.find(std::string(handle)); it != kill_fails.end())
      return std::unexpected(it->second);
    statuses.insert_or_assign(std::string(handle), domain::ManagedProcessStatus::Unknown{});
    return {};
  }
  domain::ModelServerResult<domain::ManagedProcessStatus> status(std::string_view handle) override {
    std::lock_guard lock(mutex_);
    queried.emplace_back(handle);
    if (auto it = status_fails.find(std::string(handle)); it != status_fails.end())
      return std::unexpected(it->second);
    if (auto it = statuses.find(std::string(handle)); it != statuses.end()) return it->second;
    return domain::ManagedProcessStatus::Running{};
  }
  std::vector<domain::SpawnSpec> spawned;
  std::vector<std::string> killed;
  std::vector<std::string> queried;
  std::map<std::string, domain::ManagedProcessStatus> statuses;
  std::map<std::string, domain::ModelServerError> status_fails;
  std::map<std::string, domain::ModelServerError> kill_fails;
  std::optional<domain::ModelServerError> spawn_fails;

 private:
  std::mutex mutex_;
};

// Records the configurations it is given; the spawn spec's program names the
// model source.
class FakeModelServerRuntime final : public domain::ModelServerRuntime {
 public:
  domain::ModelServerResult<domain::ModelServerArgv> build_argv(
      const domain::LocalModelServerConfig&) override {
    return domain::ModelServerArgv{"llama-server", {}};
  }
  domain::ModelServerResult<domain::SpawnSpec> build_spawn_spec(
      const domain::LocalModelServerConfig& config) override {
    built.push_back(config);
    if (fails) return std::unexpected(*fails);
    domain::SpawnSpec spec;
    spec.program = "llama-server";
    return spec;
  }
  std::vector<domain::LocalModelServerConfig> built;
  std::optional<domain::ModelServerError> fails;
};

// Only `exists` is used: answers by path, false for others.
class ExistsFileSystem final : public domain::FileSystem {
 public:
  Result<std::string, domain::FsError> read(std::string_view path) override {
    return std::unexpected(domain::FsError::NotFound{std::string(path)});
  }
  Result<void, domain::FsError> write(std::string_view, std::string_view) override { return {}; }
  Result<bool, domain::FsError> exists(std::string_view path) override {
    looked_up.emplace_back(path);
    if (auto it = answers.find(std::string(path)); it != answers.end()) return it->second;
    return false;
  }
  Result<void, domain::FsError> remove_file(std::string_view) override { return {}; }
  Result<void, domain::FsError> create_dir_all(std::string_view) override { return {}; }
  Result<std::vector<domain::DirEntry>, domain::FsError> list(std::string_view) override {
    return std::vector<domain::DirEntry>{};
  }
  Result<void, domain::FsError> symlink(std::string_view, std::string_view) override { return {}; }
  Result<void, domain::FsError> write_private(std::string_view, std::string_view) override {
    return {};
  }
  std::map<std::string, Result<bool, domain::FsError>> answers;
  std::vector<std::string> looked_up;
};

// Runs `body` on the download thread; by default answers "/cache/model.gguf"
// after reporting `reports`.
class FakeDownloader final : public domain::ModelArtifactDownloader {
 public:
  domain::ModelServerResult<domain::ModelArtifactResolution> resolve_hf_model(
      const domain::HfModelRef& model, domain::ModelArtifactCancel cancel,
      domain::DownloadProgressCallback progress) override {
    {
      std::lock_guard lock(mutex_);
      asked.push_back(model.text());
      entered = true;
    }
    entered_cv_.notify_all();
    if (body) return body(cancel, progress);
    for (const auto& r : reports) progress(r);
    return domain::ModelArtifactResolution{domain::ModelPath::create("/cache/model.gguf").value(),
                                           false};
  }
  // Blocks until a download has begun.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    entered_cv_.wait(lock, [&] { return entered; });
  }
  std::function<domain::ModelServerResult<domain::ModelArtifactResolution>(
      const domain::ModelArtifactCancel&, const domain::DownloadProgressCallback&)>
      body;
  std::vector<domain::ModelDownloadProgress> reports;
  std::vector<std::string> asked;

 private:
  std::mutex mutex_;
  std::condition_variable entered_cv_;
  bool entered = false;
};

}  // namespace kavo::application::testing
