// What the MCP server and watcher tests share: a project in a temporary
// folder, the orchestrator over the use cases' fakes, fake tool providers
// and a recorder of published events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/service.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "domain/events.hpp"
#include "domain/project.hpp"
#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::testing {

inline domain::AgentId agent_id(std::uint8_t n) {
  Uuid::Bytes bytes{};
  bytes[0] = 0xa0;
  bytes[15] = n;
  return domain::AgentId::from_uuid(Uuid(bytes));
}

inline domain::Project project_in(const std::string& root) {
  Uuid::Bytes bytes{};
  bytes[0] = 0x0f;
  bytes[15] = 0x5e;
  return *domain::Project::create(domain::ProjectId::from_uuid(Uuid(bytes)), "demo",
                                  *domain::ProjectPath::create(root), domain::RemoteLocal{}, 0);
}

// The orchestrator with the agent listing over an in-memory manifest of
// two agents, "Alice" (1) and "Bob" (2). Other commands have no use case.
struct Orchestrator {
  std::shared_ptr<application::testing::FakeAgentContextStore> manifests =
      std::make_shared<application::testing::FakeAgentContextStore>();
  std::shared_ptr<application::OrchestratorService> service;

  explicit Orchestrator(const domain::Project& project) {
    domain::AgentManifest manifest;
    manifest.agents.push_back(application::testing::agent_entry(agent_id(1), "Alice"));
    manifest.agents.push_back(application::testing::agent_entry(agent_id(2), "Bob"));
    manifests->put(project, manifest);
    service =
        std::make_shared<application::OrchestratorService>(application::OrchestratorServicePorts{
            nullptr, nullptr,
            std::make_shared<application::ListAgents>(application::ListAgentsPorts{manifests}),
            nullptr, nullptr, nullptr, nullptr, nullptr});
  }
};

class EventLog {
 public:
  void operator()(const domain::DomainEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  // Waits (30 s at most) until `n` events are held; false on time-out.
  bool await(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= n; });
  }
  std::vector<domain::DomainEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<domain::DomainEvent> events_;
};

// A gate that calls wait on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    max_waiting_ = std::max(max_waiting_, waiting_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  // Blocks until `n` calls wait at once.
  void await_waiting(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  int max_waiting() {
    std::lock_guard lock(mutex_);
    return max_waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0, max_waiting_ = 0;
};

// Answers every call with {"tool":name,"requester":requester,"arguments":...};
// "fail" in the arguments answers an error; "gate" waits on the gate first.
class FakeTicketTools final : public TicketToolProvider {
 public:
  std::expected<json::Value, TicketToolError> handle_ticket_tool(const domain::Project&,
                                                                 std::string_view requester,
                                                                 std::string_view tool,
                                                                 json::Value arguments) override {
    if (arguments.find("gate")) gate.wait();
    if (arguments.find("fail"))
      return std::unexpected(TicketToolError::create("notFound", "no #9"));
    return json::Value(json::Object{{"tool", json::Value(tool)},
                                    {"requester", json::Value(requester)},
                                    {"arguments", std::move(arguments)}});
  }
  Gate gate;
};

class FakeTemplateTools final : public TemplateToolProvider {
 public:
  std::expected<json::Value, TemplateToolError> handle_template_tool(const domain::Project&,
                                                                     std::string_view,
                                                                     std::string_view tool,
                                                                     json::Value) override {
    if (tool == "kavo_template_delete")
      return std::unexpected(TemplateToolError::create("invalid", "missing templateId"));
    return json::Value(json::Object{{"deleted", json::Value(false)}});
  }
};

}  // namespace kavo::infrastructure::testing
