// The request-file door of a project: agents write a JSON request into a
// folder of their own under `<root>/.kavoi/requests/` and find the answer
// beside it, in "<request file name>.response.json".
//
// The watcher is a thread its handle owns. It scans on every change that
// inotify reports (a watch on the requests folder and on each requester
// folder) and every 500 ms, and handles one request at a time:
//   - only regular files in real folders are taken, through descriptors
//     that never follow a link;
//   - a file is taken once it is unchanged (size, time) since the scan
//     before, so a request caught half written waits; it is then renamed
//     to a name scans skip, so that it runs once whatever happens next;
//   - the requester folder names the agent: its id, or its name ignoring
//     ASCII case; a request in another folder, or whose `requestedBy`
//     names another agent, is answered without running;
//   - the answer is written to a temporary sibling and renamed over the
//     response name.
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
}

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
      std::shared_ptr<domain::AgentContextStore> manifests, Publish publish);
};

}  // namespace kavo::infrastructure
