// For the workspace command tests: a real backend core in a temporary
// data folder, the fake window shell, an application state, and a router
// with the workspace bodies registered, called as the page calls it (its
// tasks run inline). Channels record what they receive.
#pragma once

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/agent/session_limit.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/task_router.hpp"
#include "backend/dto/error.hpp"
#include "backend/dto/events.hpp"
#include "backend/testing/event_drain.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/register.hpp"
#include "desktop/core_backend.hpp"
#include "desktop/ipc/router.hpp"
#include "desktop/testing/fake_window_shell.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/project.hpp"
#include "infrastructure/input/mediated_inbox.hpp"
#include "infrastructure/mailbox/in_memory_mailbox.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::desktop::commands::testing {

using namespace std::chrono_literals;

// A page channel that keeps every message; terminal chunks are decoded
// back to their bytes.
class RecordingChannel final : public ViewChannel {
 public:
  bool send(std::string json) override {
    std::lock_guard lock(mu_);
    if (dead) return false;
    messages_.push_back(std::move(json));
    changed_.notify_all();
    return true;
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

  // The bytes of every terminal chunk so far, in order.
  std::string bytes() {
    std::lock_guard lock(mu_);
    return bytes_locked();
  }

  // Waits (a minute at most) until the received bytes contain `text`.
  bool wait_for_bytes(std::string_view text) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s,
                             [&] { return bytes_locked().find(text) != std::string::npos; });
  }

  // Waits (a minute at most) until `n` messages came.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s, [&] { return messages_.size() >= n; });
  }

  std::atomic<bool> dead = false;

 private:
  std::string bytes_locked() {
    std::string out;
    for (const auto& m : messages_) {
      auto v = json::read<std::vector<std::uint8_t>>(m);
      if (v) out.append(v->begin(), v->end());
    }
    return out;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// A refusal as the page receives it.
inline std::string err(std::string_view code, std::string_view message) {
  return "err " + json::write_compact(backend::dto::ErrorDto{std::string(code), std::string(message)});
}

template <class Id>
Id id_of(std::string_view text) {
  return Id::from_uuid(*Uuid::parse(text));
}

// An agent of a manifest, its file under "agents/".
inline domain::ManifestEntry manifest_entry(std::string_view agent, std::string name,
                                            std::string_view profile) {
  domain::ManifestEntry e;
  e.agent_id = id_of<domain::AgentId>(agent);
  e.md_path = "agents/" + name + ".md";
  e.name = std::move(name);
  e.profile_id = id_of<domain::ProfileId>(profile);
  return e;
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    backend::core::CoreSettings s;
    s.env.home = dir.path() + "/home";
    s.env.xdg_runtime_dir = dir.path() + "/run";
    s.env.tmpdir = dir.path() + "/tmp";
    s.env.appimage = dir.path() + "/Kavo.AppImage";
    s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
    std::filesystem::create_directories(data());
    core =
        std::shared_ptr<backend::core::BackendCore>(backend::core::BackendCore::build(data(), s));
    events = core->ports->event_bus->subscribe();
    shell = std::make_shared<desktop::testing::FakeWindowShell>();
    state = std::make_shared<AppState>(
        core, std::make_shared<CoreShellBackend>(core),
        EmbeddedServerController::with_resource_dir(data(), std::nullopt));
    router = std::make_unique<ipc::Router>([](std::function<void()> task) { task(); },
                                           [this] { return state; });
    register_workspace_commands(*router, shell, state);
  }

  ~CommandTest() override {
    router.reset();
    state.reset();
    core->shutdown();
  }

  std::string data() const { return dir.path() + "/data"; }

  // A registered project rooted in a new folder of the temporary folder.
  domain::Project add_project(std::string name, std::string id) {
    const std::string root = dir.path() + "/" + name;
    std::filesystem::create_directories(root);
    auto project = domain::Project::create(id_of<domain::ProjectId>(id), name,
                                           *domain::ProjectPath::create(root),
                                           domain::RemoteLocal{}, 1700000000000);
    EXPECT_TRUE(project);
    EXPECT_TRUE(core->ports->project_store->save_project(*project));
    return *project;
  }

  std::shared_ptr<RecordingChannel> channel(std::uint64_t id) {
    auto& c = channels[id];
    if (!c) c = std::make_shared<RecordingChannel>();
    return c;
  }

  // The answer, as the page receives it: "ok <json>" or "err <json>".
  std::string call(std::string_view command, std::string args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    std::promise<ipc::Answer> answered;
    auto answer = answered.get_future();
    ipc::Invocation inv{
        std::string(command), parsed ? std::move(*parsed) : json::Value(), "main",
        [this](std::uint64_t id) -> std::shared_ptr<ViewChannel> { return channel(id); },
        [&answered](ipc::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(router->route(std::move(inv)));
    if (answer.wait_for(60s) != std::future_status::ready) return "no answer";
    const ipc::Answer a = answer.get();
    return (a.ok ? "ok " : "err ") + a.json;
  }

  // The wire form of every domain event published since the last call,
  // terminal output left out. A marker published here closes the list, so
  // nothing is waited for that may never come.
  std::vector<std::string> take_events() {
    return backend::testing::take_events(*core->ports->event_bus, *events);
  }

  infrastructure::testing::TempDir dir;
  std::shared_ptr<backend::core::BackendCore> core;
  std::unique_ptr<domain::EventStream> events;
  std::shared_ptr<desktop::testing::FakeWindowShell> shell;
  std::shared_ptr<AppState> state;
  std::unique_ptr<ipc::Router> router;
  std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels;
};

}  // namespace kavo::desktop::commands::testing
