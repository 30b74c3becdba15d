// For the remote command tests: a real backend core in a temporary data
// folder, a server state over it (no listener), and `invoke` called in
// process as the router calls it. Answers read "STATUS BODY".
#pragma once

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/backend_core.hpp"
#include "backend/dto/events.hpp"
#include "backend/dto/wire.hpp"
#include "backend/testing/event_drain.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server::testing {

struct QuietLogger : SecurityLogger {
  void log(SecurityLogEvent) override {}
};

template <class Id>
Id id_of(std::string_view text) {
  return Id::from_uuid(*Uuid::parse(text));
}

// The core's settings for a test: its folders inside `root`, no MCP
// sockets.
inline backend::core::CoreSettings test_settings(const std::string& root) {
  backend::core::CoreSettings s;
  s.env.home = root + "/home";
  s.env.xdg_runtime_dir = root + "/run";
  s.env.tmpdir = root + "/tmp";
  s.env.appimage = root + "/Kavo.AppImage";
  s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
  return s;
}

class InvokeTest : public ::testing::Test {
 protected:
  InvokeTest() {
    std::filesystem::create_directories(data());
    core = std::shared_ptr<backend::core::BackendCore>(
        backend::core::BackendCore::build(data(), test_settings(dir.path())));
    events = core->ports->event_bus->subscribe();
    ServerConfig config;
    config.app_data_dir = data();
    state = std::make_unique<ServerState>(config, ServerCore::from(core),
                                          std::make_shared<QuietLogger>());
  }

  ~InvokeTest() override {
    state.reset();
    core->shutdown();
  }

  std::string data() const { return dir.path() + "/data"; }

  // "STATUS BODY" for a whole body.
  std::string post(std::string_view body) {
    const HttpResponse r = invoke(body, *state, std::nullopt);
    return fmt::format("{} {}", r.status, r.body);
  }

  // The command with `args` given as JSON text ("" leaves them out).
  std::string run(std::string_view command, std::string_view args = "") {
    if (args.empty()) return post(fmt::format(R"({{"command":"{}"}})", command));
    return post(fmt::format(R"({{"command":"{}","args":{}}})", command, args));
  }

  // A registered project rooted in a new folder of the temporary folder.
  domain::Project add_project(std::string name, std::string_view id,
                              domain::RemoteRef remote = domain::RemoteLocal{}) {
    const std::string root = dir.path() + "/" + name;
    std::filesystem::create_directories(root);
    auto project = domain::Project::create(id_of<domain::ProjectId>(id), name,
                                           *domain::ProjectPath::create(root), std::move(remote),
                                           1700000000000);
    EXPECT_TRUE(project);
    EXPECT_TRUE(core->ports->project_store->save_project(*project));
    return *project;
  }

  void add_agents(const domain::Project& p, std::vector<std::pair<std::string_view, std::string>> agents) {
    std::vector<domain::ManifestEntry> entries;
    for (auto& [id, name] : agents) {
      domain::ManifestEntry e;
      e.agent_id = id_of<domain::AgentId>(id);
      e.md_path = "agents/" + name + ".md";
      e.name = name;
      e.profile_id = id_of<domain::ProfileId>(id);
      entries.push_back(std::move(e));
    }
    ASSERT_TRUE(core->ports->agent_contexts->save_manifest(
        p, *domain::AgentManifest::create(1, std::move(entries))));
  }

  // The wire form of every domain event published since the last call.
  std::vector<std::string> take_events() {
    return backend::testing::take_events(*core->ports->event_bus, *events);
  }

  infrastructure::testing::TempDir dir;
  std::shared_ptr<backend::core::BackendCore> core;
  std::unique_ptr<domain::EventStream> events;
  std::unique_ptr<ServerState> state;
};

}  // namespace kavo::web_server::testing
