// The request-file door of a project: agents write a JSON request into a
// folder of their own under `<root>/.kavoi/requests/` and find the answer
// beside it, in "<request file name>.response.json".
//
// The watcher is a thread its handle owns. It scans on every change that
// inotify reports (a watch on the requests folder and on each requester
// folder) and every 500 ms, and handles one request at a time:
//   - files in real folders are taken through descriptors that never
//     follow a link; only a regular file of at most 1 MiB is read, opened
//     non-blocking, and anything else (a link, a FIFO, a larger file) is
//     refused in the answer and kept aside as "<name>.refused";
//   - a file is taken once it is unchanged (size, time) since the scan
//     before, so a request caught half written waits; it is then renamed
//     to a name scans skip, so that it runs once whatever happens next;
//   - the requester folder is one agent: its exact id, or its exact name
//     when no other agent's name differs from it only in letter case; a
//     request in any other folder, or whose `requestedBy` names another
//     agent, is answered without running;
//   - the requester's MCP tool policy decides as it does on the socket,
//     with the same texts;
//   - the answer is written to a sibling of an unpredictable name, created
//     exclusively, and renamed over the response name; a link there is
//     refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/events.hpp"
#include "domain/project.hpp"
#include "json/declare.hpp"

namespace kavo::application {
class OrchestratorService;
}
namespace kavo::domain {
class AgentContextStore;
class McpToolPermissionStore;
}  // namespace kavo::domain

namespace kavo::infrastructure {

struct OrchestratorResponse {
  bool ok = false;
  std::optional<std::string> action;
  std::optional<std::string> detail;
  std::optional<std::string> error;
  std::optional<std::string> reply;
  friend bool operator==(const OrchestratorResponse&, const OrchestratorResponse&) = default;
};

KAVO_JSON_CODEC(OrchestratorResponse);

class ToolPolicyRegistry;

// What decides which tools a requester may use, shared with the MCP
// server; either may be absent (nothing of it is checked).
struct RequestToolGate {
  std::shared_ptr<ToolPolicyRegistry> policies;
  std::shared_ptr<domain::McpToolPermissionStore> permissions;
};

class OrchestratorWatchHandle {
 public:
  struct State;
  explicit OrchestratorWatchHandle(std::shared_ptr<State> state);
  OrchestratorWatchHandle(OrchestratorWatchHandle&&) noexcept = default;
  OrchestratorWatchHandle& operator=(OrchestratorWatchHandle&&) = delete;
  // Stops the watcher: a dispatch in progress is asked to stop, and the
  // thread is joined.
  ~OrchestratorWatchHandle();

  // Asks the watcher to end after the request it is handling, if any;
  // returns at once. Safe from any thread, any number of times.
  void stop() const;
  // False when no thread could be made for the watcher.
  bool watching() const;

 private:
  std::shared_ptr<State> state_;
};

class FsOrchestratorWatcher {
 public:
  using Publish = std::function<void(const domain::DomainEvent&)>;

  // Starts the watcher thread over the project's requests folder; the
  // manifest tells which agents the requester folders may name.
  static OrchestratorWatchHandle start(
      domain::Project project, std::shared_ptr<application::OrchestratorService> orchestrator,
      std::shared_ptr<domain::AgentContextStore> manifests, RequestToolGate gate,
      Publish publish);
};

}  // namespace kavo::infrastructure
