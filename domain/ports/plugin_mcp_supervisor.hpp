// Runs the MCP servers of plugins.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the plugin MCP server supervisor: a single text.
struct PluginMcpError {
  struct Failed {
    static constexpr std::string_view kText = "plugin MCP error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginMcpError, Failed);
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
