// A plugin MCP supervisor that records what it is asked, for the plugin
// use-case tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/plugin/packages.hpp"
#include "domain/plugin/registry.hpp"
#include "domain/ports/plugin_mcp_supervisor.hpp"

namespace kavo::application::testing {

class FakePluginMcpSupervisor final : public domain::PluginMcpSupervisor {
 public:
  Result<domain::PluginMcpStatusSet, domain::PluginMcpError> reconcile(
      std::vector<domain::PluginMcpServerSpec> servers) override {
    reconciled.push_back(std::move(servers));
    calls.push_back("reconcile");
    if (reconcile_fails) return std::unexpected(*reconcile_fails);
    return domain::PluginMcpStatusSet{};
  }
  Result<void, domain::PluginMcpError> stop_plugin(const domain::PluginId& plugin) override {
    calls.push_back("stop " + plugin.text());
    if (stop_fails) return std::unexpected(*stop_fails);
    return {};
  }
  std::vector<std::vector<domain::PluginMcpServerSpec>> reconciled;
  std::vector<std::string> calls;
  std::optional<domain::PluginMcpError> reconcile_fails;
  std::optional<domain::PluginMcpError> stop_fails;
};

}  // namespace kavo::application::testing
