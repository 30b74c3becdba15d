// Any bytes as the stream of one MCP connection: the server reads them
// line by line and answers over the same socket. Nothing crashes, every
// answer is one JSON-RPC response on one line, and no line gets two.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::infrastructure {
namespace {

struct Fixture {
  testing::TempDir dir;
  domain::Project project = testing::project_in(dir.path());
  testing::Orchestrator orchestrator{project};
  std::shared_ptr<ToolPolicyRegistry> policies = std::make_shared<ToolPolicyRegistry>();
  std::shared_ptr<testing::FakeTicketTools> tickets = std::make_shared<testing::FakeTicketTools>();
  McpServer server = McpServer(project, orchestrator.service)
                         .with_ticket_tools(tickets)
                         .with_tool_policies(policies)
                         .for_requester("fuzz");
  Fixture() {
    // An input asking the fake to wait never blocks.
    tickets->gate.open();
    // The tools whose work needs no collaborator beyond the fakes.
    domain::AgentToolPolicy policy{domain::IssueRef(1), {}, true};
    for (auto t :
         {"kavo_list_agents", "kavo_ticket_read", "kavo_ticket_update", "kavo_template_list"})
      policy.allowed_tools.emplace_back(t);
    policies->set_policy("fuzz", policy);
  }
};

void shapes(const fuzz::Input& in) {
  static Fixture fixture;
  const std::string_view bytes = in.text();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  std::thread feed([&] {
    (void)write_all(fds[0], bytes);
    ::shutdown(fds[0], SHUT_WR);
  });
  std::thread serve([&] {
    StdioTransport transport(LineReader(fds[1]), fds[1]);
    fixture.server.serve(transport, {});
    ::shutdown(fds[1], SHUT_RDWR);
  });
  LineReader answers(fds[0]);
  std::size_t count = 0;
  for (;;) {
    auto line = answers.read_line();
    if (!line) break;
    ++count;
    if (line->empty() || line->back() != '\n' || std::count(line->begin(), line->end(), '\n') != 1)
      fuzz::broken("mcp stream", "an answer is not one line", fuzz::escaped(*line));
    const auto value = json::parse(*line);
    const json::Value* version = value ? value->find("jsonrpc") : nullptr;
    if (!version || version->kind() != json::Value::Kind::String || version->as_string() != "2.0")
      fuzz::broken("mcp stream", "an answer is not a JSON-RPC response", fuzz::escaped(*line));
  }
  feed.join();
  serve.join();
  ::close(fds[0]);
  ::close(fds[1]);
  const std::size_t lines = std::count(bytes.begin(), bytes.end(), '\n') +
                            (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
  if (count > lines) fuzz::broken("mcp stream", "more answers than lines", fuzz::escaped(bytes));
}

const char* const kSeeds[] = {
    R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
    "\n",
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
    "\n"
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kavo_ticket_update","arguments":{"ref":"#1"}}})"
    "\n",
    R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"kavo_list_agents"}})"
    "\r\n{}\n[1]\n",
    R"({"jsonrpc":"1.0","method":"ping"})",
};
const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::infrastructure
