// A real backend core for the desktop's tests: built in a folder of the
// test's own (data, home, runtime and temporary folders inside it, MCP
// sockets under "run"), with the desktop's ticket and template tools bound
// as the windowed start-up binds them; shut down when it goes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/core/backend_core.hpp"
#include "desktop/tool_providers.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"

namespace kavo::desktop::testing {

struct TestCore {
  // `executable`: what the agents' MCP bridge runs, when not this process's
  // own executable.
  explicit TestCore(const std::string& folder,
                    std::optional<std::string> executable = std::nullopt) {
    backend::core::CoreSettings settings;
    settings.env.appimage = std::move(executable);
    settings.env.home = folder + "/home";
    settings.env.xdg_runtime_dir = folder + "/run";
    settings.env.tmpdir = folder + "/tmp";
    settings.mcp_endpoint = [run = folder + "/run"](domain::ProjectId project) {
      return infrastructure::mcp_endpoint_in(project, {run});
    };
    std::filesystem::create_directories(folder + "/run");
    core = backend::core::BackendCore::build(folder + "/data", std::move(settings));
    bind_tool_providers(*core);
  }
  ~TestCore() { core->shutdown(); }
  TestCore(const TestCore&) = delete;
  TestCore& operator=(const TestCore&) = delete;

  std::shared_ptr<backend::core::BackendCore> core;
};

}  // namespace kavo::desktop::testing
