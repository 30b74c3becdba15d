#include "infrastructure/orchestrator/mcp/server.hpp"

#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "application/orchestrator/service.hpp"
#include "diag/diag.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"
#include "infrastructure/orchestrator/mcp/tools.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using Kind = json::Value::Kind;

JsonRpcError rpc_error(std::int32_t code, std::string message) {
  return JsonRpcError{code, std::move(message), std::nullopt};
}

std::string label(const std::string& requester) { return requester.empty() ? "mcp" : requester; }

json::Value tool_result(std::string text, bool is_error) {
  json::Array content;
  content.emplace_back(
      json::Object{{"text", json::Value(std::move(text))}, {"type", json::Value("text")}});
  return json::Value(json::Object{{"content", json::Value(std::move(content))},
                                  {"isError", json::Value(is_error)}});
}

template <class E>
std::string error_json(const E& e) {
  return json::write_compact(e.to_value());
}

}  // namespace

McpServer::McpServer(domain::Project project,
                     std::shared_ptr<application::OrchestratorService> orchestrator)
    : project_(std::move(project)), orchestrator_(std::move(orchestrator)) {}

McpServer McpServer::with_events(EventSink sink) && {
  events_ = std::make_shared<const EventSink>(std::move(sink));
  return std::move(*this);
}
McpServer McpServer::with_ready_sink(ReadySink sink) && {
  ready_ = std::make_shared<const ReadySink>(std::move(sink));
  return std::move(*this);
}
McpServer McpServer::with_ticket_tools(std::shared_ptr<TicketToolProvider> provider) && {
  tickets_ = std::move(provider);
  return std::move(*this);
}
McpServer McpServer::with_template_tools(std::shared_ptr<TemplateToolProvider> provider) && {
  templates_ = std::move(provider);
  return std::move(*this);
}
McpServer McpServer::with_tool_policies(std::shared_ptr<ToolPolicyRegistry> registry) && {
  policies_ = std::move(registry);
  return std::move(*this);
}
McpServer McpServer::with_mcp_tool_permissions(
    std::shared_ptr<domain::McpToolPermissionStore> store) && {
  permissions_ = std::move(store);
  return std::move(*this);
}

McpServer McpServer::for_requester(std::string requester) const {
  McpServer copy = *this;
  copy.requester_ = std::move(requester);
  return copy;
}

std::optional<domain::AgentId> McpServer::requester_agent_id() const {
  if (requester_.size() != 36) return std::nullopt;
  const auto id = Uuid::parse(requester_);
  if (!id) return std::nullopt;
  return domain::AgentId::from_uuid(*id);
}

void McpServer::serve_as(std::string requester, Transport& transport, std::stop_token stop) const {
  for_requester(std::move(requester)).serve(transport, std::move(stop));
}

// One thread at a time reads. Having read a request, it hands the reading
// on to a thread already waiting for it (starting one only when none
// waits) and then runs the call itself: an answer never waits for a thread
// to start or wake, and reading goes on while calls block. A thread done
// with its call waits to read next unless another already does.
void McpServer::serve(Transport& transport, std::stop_token stop) const {
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex;
  std::condition_variable changed;  // the end of reading
  std::condition_variable turn;     // the reading is free to take
  int in_flight = 0;
  int waiting = 0;
  bool reading = false;
  bool ended = false;
  bool broken = false;
  std::vector<Worker> workers;
  std::mutex write_mutex;
  std::stop_source calls;
  // Past the end of reading, the calls still running are stopped once the
  // peer has closed the connection whole: a half-close still waits for
  // their answers, but nobody reads them from a closed connection, and a
  // call such as an ask must not hold its target for them.
  std::optional<std::jthread> hang_up;
  const int done_fd = ::eventfd(0, EFD_CLOEXEC);
  auto watch_hang_up = [&] {
    const int fd = transport.connection_fd();
    if (fd < 0 || done_fd < 0 || hang_up || broken) return;
    try {
      hang_up.emplace([&calls, fd, done_fd] {
        pollfd fds[2] = {{fd, 0, 0}, {done_fd, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if ((fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
          diag::diag("[mcp] connection closed by its peer: its calls are stopped");
          calls.request_stop();
        }
      });
    } catch (const std::system_error&) {
    }
  };
  std::stop_callback stop_calls(stop, [&] {
    calls.request_stop();
    transport.abort();
  });

  auto write = [&](const std::string& bytes) {
    std::lock_guard w(write_mutex);
    {
      std::lock_guard l(mutex);
      if (broken) return;
    }
    if (!transport.send(bytes)) {
      {
        std::lock_guard l(mutex);
        broken = true;
      }
      calls.request_stop();
      transport.abort();
      changed.notify_all();
      turn.notify_all();
    }
  };

  // Runs with the lock held until it returns.
  std::function<void(std::unique_lock<std::mutex>&)> work;
  auto start_worker = [&] {
    std::erase_if(workers, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Without a thread for it, the reader answers the call itself and
    // reads the next one after.
    try {
      workers.push_back(Worker{std::thread([&, done] {
                                 {
                                   std::unique_lock l(mutex);
                                   work(l);
                                 }
                                 done->store(true);
                               }),
                               done});
    } catch (const std::system_error&) {
    }
  };
  work = [&](std::unique_lock<std::mutex>& l) {
    // Counted among the waiting already, before its answer went out: the
    // reader of the next request then finds this thread rather than
    // starting another.
    bool counted = false;
    for (;;) {
      if (!counted) ++waiting;
      counted = false;
      turn.wait(l,
                [&] { return ended || broken || (!reading && in_flight < kMaxRequestsInFlight); });
      --waiting;
      if (ended || broken) return;
      reading = true;
      l.unlock();
      auto line = transport.recv();
      l.lock();
      reading = false;
      if (broken) break;
      if (!line) {
        if (std::holds_alternative<TransportError::LineTooLong>(line.error().value)) {
          l.unlock();
          write(response_text(JsonRpcResponse::failure(
              json::Value(), rpc_error(kParseError, "invalid json: " + line.error().message()))));
          l.lock();
          continue;
        }
        break;
      }
      ++in_flight;
      if (waiting == 0)
        start_worker();
      else
        turn.notify_one();
      l.unlock();
      auto answer = handle_line(*line, calls.get_token());
      l.lock();
      --in_flight;
      // Stays if no other thread would wait once the reading is taken.
      counted = waiting <= (reading ? 0 : 1);
      if (counted)
        ++waiting;
      else
        turn.notify_one();
      if (answer) {
        l.unlock();
        write(*answer);
        l.lock();
      }
      if (!counted) return;
    }
    ended = true;
    watch_hang_up();
    changed.notify_all();
    turn.notify_all();
  };

  std::vector<Worker> all;
  {
    std::unique_lock l(mutex);
    work(l);
    // Once reading has ended no worker starts; those there finish their calls.
    changed.wait(l, [&] { return (ended || broken) && !reading; });
    all = std::move(workers);
  }
  for (auto& w : all) w.thread.join();
  if (hang_up) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(done_fd, &one, sizeof one);
    hang_up.reset();
  }
  if (done_fd >= 0) ::close(done_fd);
}

std::optional<std::string> McpServer::handle_line(std::string_view line,
                                                  std::stop_token stop) const {
  auto request = read_request(line);
  if (!request)
    return response_text(JsonRpcResponse::failure(
        json::Value(), rpc_error(kParseError, "invalid json: " + request.error().text())));
  json::Value id = request->id ? std::move(*request->id) : json::Value();
  if (request->jsonrpc != "2.0")
    return response_text(JsonRpcResponse::failure(
        std::move(id), rpc_error(kInvalidRequest, fmt::format("unsupported jsonrpc version: {}",
                                                              request->jsonrpc))));
  if (!request->id) return std::nullopt;

  Result<json::Value, JsonRpcError> result;
  if (request->method == "initialize") {
    notify_ready();
    result = initialize_result();
  } else if (request->method == "tools/list") {
    result = tools_list();
  } else if (request->method == "tools/call") {
    result = tools_call(request->params, std::move(stop));
  } else {
    result = std::unexpected(
        rpc_error(kMethodNotFound, fmt::format("method not found: {}", request->method)));
  }
  if (!result)
    return response_text(JsonRpcResponse::failure(std::move(id), std::move(result.error())));
  return response_text(JsonRpcResponse::success(std::move(id), std::move(*result)));
}

void McpServer::notify_ready() const {
  if (ready_ && !requester_.empty()) (*ready_)(requester_);
}

json::Value McpServer::initialize_result() {
  return json::Value(json::Object{
      {"capabilities", json::Value(json::Object{{"tools", json::Value(json::Object{})}})},
      {"protocolVersion", json::Value("2024-11-05")},
      {"serverInfo", json::Value(json::Object{{"name", json::Value("kavo-orchestrator")},
                                              {"version", json::Value("0.3.0")}})}});
}

Result<json::Value, JsonRpcError> McpServer::tools_list() const {
  const auto ephemeral = ephemeral_tool_policy();
  const auto durable = KAVO_TRY(durable_tool_policy());
  json::Array tools;
  for (auto& tool : catalogue()) {
    if (ephemeral && !ephemeral->permits(tool.name)) continue;
    if (durable && !durable->permits(tool.name)) continue;
    tools.emplace_back(json::Object{{"description", json::Value(tool.description)},
                                    {"inputSchema", std::move(tool.input_schema)},
                                    {"name", json::Value(tool.name)}});
  }
  return json::Value(json::Object{{"tools", json::Value(std::move(tools))}});
}

std::optional<domain::AgentToolPolicy> McpServer::ephemeral_tool_policy() const {
  if (!policies_) return std::nullopt;
  return policies_->get(requester_);
}

namespace {

JsonRpcError policy_error(ToolPolicyRefusal refusal) {
  return rpc_error(
      refusal.kind == ToolPolicyRefusal::Kind::Failed ? kInternalError : kInvalidParams,
      std::move(refusal.text));
}

}  // namespace

Result<void, JsonRpcError> McpServer::enforce_tool_policy(const domain::AgentToolPolicy& policy,
                                                          std::string_view tool,
                                                          const json::Value& arguments) const {
  if (auto checked = enforce_ephemeral_policy(policy, requester_, tool, arguments); !checked)
    return std::unexpected(policy_error(std::move(checked.error())));
  return {};
}

Result<std::optional<domain::McpToolPolicy>, JsonRpcError> McpServer::durable_tool_policy() const {
  if (!permissions_) return std::nullopt;
  auto policy = infrastructure::durable_tool_policy(
      project_, requester_, ephemeral_tool_policy().has_value(), *permissions_);
  if (!policy) return std::unexpected(policy_error(std::move(policy.error())));
  return std::move(*policy);
}

Result<void, JsonRpcError> McpServer::enforce_durable_tool_policy(
    const domain::McpToolPolicy& policy, std::string_view tool) const {
  if (auto checked = enforce_durable_policy(policy, requester_, tool); !checked)
    return std::unexpected(policy_error(std::move(checked.error())));
  return {};
}

Result<json::Value, JsonRpcError> McpServer::tools_call(const std::optional<json::Value>& params,
                                                        std::stop_token stop) const {
  const json::Value* name_value = params ? params->find("name") : nullptr;
  if (!name_value || name_value->kind() != Kind::String)
    return std::unexpected(rpc_error(kInvalidParams, "missing tool `name`"));
  const std::string tool(name_value->as_string());
  const json::Value* given = params->find("arguments");
  json::Value arguments = given ? *given : json::Value(json::Object{});

  if (auto allowed = check_tool_call(project_, requester_, tool, arguments, policies_.get(),
                                     permissions_.get());
      !allowed)
    return std::unexpected(policy_error(std::move(allowed.error())));

  const auto started = std::chrono::steady_clock::now();
  const json::Value* target_value = arguments.find("target");
  const std::string target = target_value && target_value->kind() == Kind::String
                                 ? std::string(target_value->as_string())
                                 : "-";
  const json::Value* task_value = arguments.find("task");
  const std::size_t task_len =
      task_value && task_value->kind() == Kind::String ? task_value->as_string().size() : 0;
  diag::diag(fmt::format("[mcp] tools_call begin tool={} requester={} target={} task_len={}", tool,
                         label(requester_), target, task_len));
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };

  bool ok = false;
  std::string text;
  if (is_ticket_tool(tool)) {
    std::expected<json::Value, TicketToolError> r = std::unexpected(
        TicketToolError::create("notConfigured", "ticket tools are not configured"));
    if (tickets_) r = tickets_->handle_ticket_tool(project_, requester_, tool, arguments);
    ok = r.has_value();
    text = ok ? json::write_compact(*r) : error_json(r.error());
  } else if (is_template_tool(tool)) {
    std::expected<json::Value, TemplateToolError> r = std::unexpected(
        TemplateToolError::create("notConfigured", "template tools are not configured"));
    if (templates_) r = templates_->handle_template_tool(project_, requester_, tool, arguments);
    ok = r.has_value();
    text = ok ? json::write_compact(*r) : error_json(r.error());
  } else {
    auto command = map_tool_call(tool, arguments, requester_);
    if (!command) {
      diag::diag(
          fmt::format("[mcp] tools_call end tool={} requester={} mapped=err err={} elapsed_ms={}",
                      tool, label(requester_), command.error().message(), elapsed_ms()));
      const std::int32_t code =
          std::holds_alternative<ToolMapError::UnknownTool>(command.error().value) ? kMethodNotFound
                                                                                   : kInvalidParams;
      return std::unexpected(rpc_error(code, command.error().message()));
    }
    auto outcome = orchestrator_->dispatch(project_, std::move(*command), std::move(stop));
    ok = outcome.has_value();
    text = ok ? (outcome->reply ? *outcome->reply : outcome->detail) : outcome.error().message();
  }
  if (events_)
    (*events_)(domain::DomainEvent::OrchestratorRequestProcessed{label(requester_), tool, ok,
                                                                 domain::RequestSource::Mcp});
  diag::diag(fmt::format(
      "[mcp] tools_call end tool={} requester={} target={} ok={} is_error={} result_len={} "
      "elapsed_ms={}",
      tool, label(requester_), target, ok, !ok, text.size(), elapsed_ms()));
  return tool_result(std::move(text), !ok);
}

}  // namespace kavo::infrastructure
