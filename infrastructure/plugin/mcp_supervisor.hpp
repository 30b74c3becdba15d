// The MCP servers that plugins contribute, run as child processes over
// stdio and kept equal to the list the plugin use cases want running.
//
// Calls of `reconcile` and `stop_plugin` run one at a time, so a key is
// never started twice. A server whose process has ended is reaped and
// started again by the next `reconcile` that still wants it. Both output
// pipes of every server are drained, so a talkative server never blocks,
// and the supervisor stops its servers when it is destroyed.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/plugin/packages.hpp"
#include "domain/ports/plugin_mcp_supervisor.hpp"

namespace kavo::infrastructure::plugin {

class ExternalMcpServerHandle {
 public:
  virtual ~ExternalMcpServerHandle() = default;
  // Ends the server and waits for it; the handle is discarded afterwards.
  virtual Result<void, domain::PluginMcpError> stop() = 0;
  // True once the server has ended by itself; never blocks.
  virtual bool has_ended() = 0;
};

class ExternalMcpServerBridge {
 public:
  virtual ~ExternalMcpServerBridge() = default;
  virtual Result<std::unique_ptr<ExternalMcpServerHandle>, domain::PluginMcpError> start(
      const domain::PluginMcpServerSpec& spec) = 0;
};

// A started server: the child, leader of a process group of its own, and
// the parent ends of its three pipes. Its standard output and error are
// read and dropped by a thread of its own. Destroying a handle that was
// not stopped stops it.
class ProcessMcpServerHandle final : public ExternalMcpServerHandle {
 public:
  ProcessMcpServerHandle(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd);
  ~ProcessMcpServerHandle() override;
  ProcessMcpServerHandle(const ProcessMcpServerHandle&) = delete;
  ProcessMcpServerHandle& operator=(const ProcessMcpServerHandle&) = delete;

  // SIGKILL to it, its group and what it started; close its input; answer
  // once they have ended and it is reaped.
  Result<void, domain::PluginMcpError> stop() override;
  bool has_ended() override;
  pid_t pid() const { return pid_; }
  // Why no thread could be made to drain its output (the user's process
  // limit): the server must then be stopped, as nothing reads its pipes.
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  void drain();

  pid_t pid_;
  bool reaped_ = false;
  bool stopped_ = false;
  int stdin_fd_;
  int stdout_fd_;
  int stderr_fd_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread drainer_;
  std::optional<std::string> refused_;
};

// Starts a spec's command directly (no shell) with the application's
// environment plus the spec's pairs, in the spec's working folder. Only the
// "stdio" transport is supported.
class StdioExternalMcpServerBridge final : public ExternalMcpServerBridge {
 public:
  Result<std::unique_ptr<ExternalMcpServerHandle>, domain::PluginMcpError> start(
      const domain::PluginMcpServerSpec& spec) override;
};

class ExternalMcpPluginSupervisor final : public domain::PluginMcpSupervisor {
 public:
  ExternalMcpPluginSupervisor();
  explicit ExternalMcpPluginSupervisor(std::shared_ptr<ExternalMcpServerBridge> bridge);
  ~ExternalMcpPluginSupervisor() override;

  Result<domain::PluginMcpStatusSet, domain::PluginMcpError> reconcile(
      std::vector<domain::PluginMcpServerSpec> servers) override;
  // Stops every server whose key begins with "plugin:<id>:". The first
  // failed stop is returned; the servers not yet reached keep running.
  Result<void, domain::PluginMcpError> stop_plugin(const domain::PluginId& plugin) override;

 private:
  std::shared_ptr<ExternalMcpServerBridge> bridge_;
  std::mutex calls_;  // one reconcile or stop_plugin at a time
  std::map<std::string, std::unique_ptr<ExternalMcpServerHandle>> running_;
};

}  // namespace kavo::infrastructure::plugin
