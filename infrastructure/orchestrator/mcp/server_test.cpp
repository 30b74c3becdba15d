#include "infrastructure/orchestrator/mcp/server.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "application/testing/fake_mcp_tool_permission_store.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "infrastructure/testing.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using testing::agent_id;
using testing::TempDir;

const std::string kAlice = agent_id(1).to_string();

std::string call(std::string_view tool, std::string_view arguments = "{}", int id = 1) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
      id, tool, arguments);
}

std::string error(std::string_view id, int code, std::string_view message) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":{},"message":"{}"}}}})", id,
                     code, message);
}

std::string tool_result(std::string_view id, std::string_view text_json, bool is_error) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"result":{{"content":[{{"text":{},"type":"text"}}],"isError":{}}}}})",
      id, text_json, is_error);
}

std::string json_text(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// The tool names a tools/list answer holds, in order.
std::vector<std::string> listed(const std::string& answer) {
  std::vector<std::string> names;
  const auto v = json::parse(answer);
  if (!v) return names;
  const json::Value* result = v->find("result");
  if (!result) return names;
  for (const auto& t : result->find("tools")->as_array())
    names.emplace_back(t.find("name")->as_string());
  return names;
}

class McpServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  domain::Project project = testing::project_in(dir.path());
  testing::Orchestrator orchestrator{project};
  std::shared_ptr<testing::EventLog> events = std::make_shared<testing::EventLog>();
  std::shared_ptr<testing::FakeTicketTools> tickets = std::make_shared<testing::FakeTicketTools>();
  std::shared_ptr<ToolPolicyRegistry> policies = std::make_shared<ToolPolicyRegistry>();
  std::shared_ptr<domain::McpToolPermissionStore> permissions =
      std::make_shared<store::mcp_tool_permission::FsMcpToolPermissionStore>(
          std::make_shared<LocalFileSystem>());
  std::vector<std::string> ready;

  // The project's server as the core builds it, for a requester.
  McpServer server(std::string requester = "") {
    return McpServer(project, orchestrator.service)
        .with_events([e = events](const domain::DomainEvent& ev) { (*e)(ev); })
        .with_ready_sink([this](const std::string& r) { ready.push_back(r); })
        .with_ticket_tools(tickets)
        .with_template_tools(std::make_shared<testing::FakeTemplateTools>())
        .with_tool_policies(policies)
        .with_mcp_tool_permissions(permissions)
        .for_requester(std::move(requester));
  }
  // Without permissions, policies or providers.
  McpServer bare(std::string requester = "") {
    return McpServer(project, orchestrator.service)
        .with_events([e = events](const domain::DomainEvent& ev) { (*e)(ev); })
        .for_requester(std::move(requester));
  }

  static std::string answer(const McpServer& s, std::string_view line) {
    return s.handle_line(line, {}).value_or("<none>");
  }

  void write_permissions(std::string_view doc) {
    testing::spit(dir / ".kavoi/mcp-tool-permissions.json", doc);
  }
};

TEST_F(McpServerTest, AnswersEachFrameWithItsCodeAndText) {
  struct Case {
    std::string line, expected;
  };
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kavo-orchestrator","version":"0.3.0"}}})";
  const std::vector<Case> cases = {
      {"", error("null", -32700, "invalid json: EOF while parsing a value at line 1 column 0")},
      {"  \n", error("null", -32700, "invalid json: EOF while parsing a value at line 2 column 0")},
      {"{}", error("null", -32700, "invalid json: missing field `jsonrpc` at line 1 column 2")},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])",
       error("null", -32700,
             "invalid json: invalid type: map, expected a string at line 1 "
             "column 1")},
      {R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})",
       error("null", -32700, "invalid json: duplicate field `method` at line 1 column 45")},
      {R"({"jsonrpc":2,"id":1,"method":"a"})",
       error("null", -32700,
             "invalid json: invalid type: integer `2`, expected a string at line 1 column 12")},
      {R"({"jsonrpc":"1.0","id":3,"method":"initialize"})",
       error("3", -32600, "unsupported jsonrpc version: 1.0")},
      {R"({"jsonrpc":"1.0","method":"initialize"})",
       error("null", -32600, "unsupported jsonrpc version: 1.0")},
      {R"({"jsonrpc":"2.0","method":"initialize"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping"})",
       error("\"a\"", -32601, "method not found: ping")},
      {R"({"jsonrpc":"2.0","id":1,"method":"Initialize"})",
       error("1", -32601, "method not found: Initialize")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"extra\":[1]}\r\n", init},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})",
       error("5", -32602, "missing tool `name`")},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})",
       error("5", -32602, "missing tool `name`")},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7}})",
       error("5", -32602, "missing tool `name`")},
  };
  const McpServer s = server(kAlice);
  for (const auto& c : cases) EXPECT_EQ(answer(s, c.line), c.expected) << c.line;
  // Only the two "initialize" requests with an id told the ready sink.
  EXPECT_EQ(ready, std::vector<std::string>({kAlice}));
  EXPECT_EQ(answer(server(""), R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), init);
  EXPECT_EQ(ready, std::vector<std::string>({kAlice}));
}

TEST_F(McpServerTest, ListsAndCallsWhatThePoliciesPermit) {
  const std::vector<std::string> read_only = {
      "kavo_list_agents",    "kavo_context_read",  "kavo_memory_read",  "kavo_skill_read",
      "kavo_workstate_read", "kavo_ticket_read",   "kavo_ticket_list",  "kavo_ticket_read_carnet",
      "kavo_sprint_list",    "kavo_template_list", "kavo_template_read"};
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  // No permissions document: agents and unidentified callers get the
  // read-only tools.
  EXPECT_EQ(listed(answer(server(kAlice), list)), read_only);
  EXPECT_EQ(listed(answer(server(""), list)), read_only);
  EXPECT_EQ(
      answer(server(kAlice), call("kavo_ask_agent")),
      error("1", -32602,
            fmt::format("MCP tool `kavo_ask_agent` is not permitted for requester {}", kAlice)));
  EXPECT_EQ(answer(server(""), call("kavo_stop_agent")),
            error("1", -32602, "MCP tool `kavo_stop_agent` is not permitted for requester mcp"));
  EXPECT_EQ(answer(server(kAlice), call("kavo_nope")),
            error("1", -32602,
                  fmt::format("MCP tool `kavo_nope` is not permitted for requester {}", kAlice)));
  // Without a durable policy a name that is no tool is unknown.
  EXPECT_EQ(answer(bare(kAlice), call("kavo_nope")), error("1", -32601, "unknown tool: kavo_nope"));
  EXPECT_EQ(answer(bare(kAlice), call("kavo_ask_agent", "[1]")),
            error("1", -32602, "tool `kavo_ask_agent` arguments must be a JSON object"));

  // A project default that allows the ask: the call passes the policies
  // and meets the request validation.
  write_permissions(
      R"({"version":1,"projectDefault":{"allowedTools":["kavo_ask_agent"]},"agents":[]})");
  EXPECT_EQ(listed(answer(server(kAlice), list)), std::vector<std::string>({"kavo_ask_agent"}));
  EXPECT_EQ(answer(server(kAlice), call("kavo_ask_agent", R"({"task":"t"})")),
            error("1", -32602, "missing required field `targetAgent` for action `agent.message`"));
  // A document that cannot be read refuses agents, not unidentified callers.
  write_permissions("{");
  EXPECT_EQ(answer(server(""), list).find("\"error\""), std::string::npos);
  const std::string refused = answer(server(kAlice), list);
  EXPECT_NE(refused.find(R"("code":-32603,"message":"failed to load MCP tool permissions: )"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(events->take().empty());
}

TEST_F(McpServerTest, AnInvalidPermissionsDocumentRefusesEveryAgentRequest) {
  auto fake = std::make_shared<application::testing::FakeMcpToolPermissionStore>();
  domain::ProjectMcpToolPermissions doc;
  doc.project_default = domain::McpToolPolicy{{"kavo_nope"}};
  fake->put(project, doc);
  permissions = fake;
  EXPECT_EQ(answer(server(kAlice), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            error("1", -32603, "invalid MCP tool permissions: unknown MCP tool: kavo_nope"));
  EXPECT_EQ(answer(server(kAlice), call("kavo_list_agents")),
            error("1", -32603, "invalid MCP tool permissions: unknown MCP tool: kavo_nope"));
}

TEST_F(McpServerTest, AnEphemeralPolicyGovernsItsRequesterAndItsTicket) {
  const std::string assistant = "ticket-assistant:0f:4";
  domain::AgentToolPolicy policy{domain::IssueRef(4), {}, true};
  for (auto name : {"kavo_ticket_create", "kavo_ticket_read", "kavo_ticket_update_status"})
    policy.allowed_tools.emplace_back(name);
  policies->set_policy(assistant, policy);
  const McpServer s = server(assistant);
  EXPECT_EQ(listed(answer(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")),
            std::vector<std::string>(
                {"kavo_ticket_create", "kavo_ticket_read", "kavo_ticket_update_status"}));
  struct Case {
    std::string tool, arguments, expected;
  };
  const std::vector<Case> cases = {
      {"kavo_ticket_update_status", R"({"ref":"#5"})",
       error("1", -32602, "tool `kavo_ticket_update_status` is not permitted for ticket #5")},
      {"kavo_ticket_update_status", R"({})",
       error("1", -32602,
             "tool `kavo_ticket_update_status` requires a ticket ref under the active policy")},
      {"kavo_ticket_update_status", R"({"ref":5})",
       error("1", -32602,
             "tool `kavo_ticket_update_status` requires a ticket ref under the active policy")},
      {"kavo_ticket_update_status", R"({"ref":"5"})",
       error("1", -32602, "invalid ticket ref: invalid issue reference: 5")},
      {"kavo_list_agents", R"({})",
       error("1", -32602,
             "tool `kavo_list_agents` is not permitted for requester ticket-assistant:0f:4")},
      {"kavo_ticket_update_status", R"({"ref":"#4"})",
       tool_result(
           "1",
           json_text(
               R"({"tool":"kavo_ticket_update_status","requester":"ticket-assistant:0f:4","arguments":{"ref":"#4"}})"),
           false)},
      {"kavo_ticket_create", R"({"title":"t"})",
       tool_result(
           "1",
           json_text(
               R"({"tool":"kavo_ticket_create","requester":"ticket-assistant:0f:4","arguments":{"title":"t"}})"),
           false)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(s, call(c.tool, c.arguments)), c.expected) << c.tool << c.arguments;
  // Cleared: the read-only fallback applies again, at the next request.
  policies->clear(assistant);
  EXPECT_EQ(
      answer(s, call("kavo_ticket_create", "{}")),
      error("1", -32602,
            "MCP tool `kavo_ticket_create` is not permitted for requester ticket-assistant:0f:4"));
}

TEST_F(McpServerTest, RoutesCallsAndReportsEachOne) {
  write_permissions(
      R"({"version":1,"projectDefault":{"allowedTools":["kavo_list_agents","kavo_ticket_read","kavo_template_list","kavo_template_delete","kavo_stop_agent"]},"agents":[]})");
  const McpServer s = server(kAlice);
  EXPECT_EQ(answer(s, call("kavo_ticket_read", R"({"ref":"#1"})")),
            tool_result(
                "1",
                json_text(fmt::format(
                    R"({{"tool":"kavo_ticket_read","requester":"{}","arguments":{{"ref":"#1"}}}})",
                    kAlice)),
                false));
  EXPECT_EQ(answer(s, call("kavo_ticket_read", R"({"fail":1})")),
            tool_result("1", json_text(R"({"code":"notFound","message":"no #9"})"), true));
  EXPECT_EQ(answer(s, call("kavo_template_list")),
            tool_result("1", json_text(R"({"deleted":false})"), false));
  EXPECT_EQ(
      answer(s, call("kavo_template_delete")),
      tool_result("1", json_text(R"({"code":"invalid","message":"missing templateId"})"), true));
  // A stop of an agent that cannot be stopped is the tool's failure, not
  // the request's.
  const std::string stopped = answer(s, call("kavo_stop_agent", R"({"target":"Nobody"})"));
  EXPECT_NE(stopped.find(R"("isError":true)"), std::string::npos) << stopped;
  // Without arguments the listing runs with an empty object.
  const std::string agents = answer(
      s, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kavo_list_agents"}})");
  const auto parsed = json::parse(agents);
  ASSERT_TRUE(parsed) << agents;
  const json::Value* result = parsed->find("result");
  ASSERT_NE(result, nullptr) << agents;
  const bool failed = result->find("isError")->as_bool();
  const std::string text(result->find("content")->as_array()[0].find("text")->as_string());
  if (!failed) {
    EXPECT_NE(text.find("Alice"), std::string::npos) << text;
  }

  using Event = domain::DomainEvent::OrchestratorRequestProcessed;
  const auto mcp = domain::RequestSource::Mcp;
  EXPECT_EQ(events->take(),
            (std::vector<domain::DomainEvent>{Event{kAlice, "kavo_ticket_read", true, mcp},
                                              Event{kAlice, "kavo_ticket_read", false, mcp},
                                              Event{kAlice, "kavo_template_list", true, mcp},
                                              Event{kAlice, "kavo_template_delete", false, mcp},
                                              Event{kAlice, "kavo_stop_agent", false, mcp},
                                              Event{kAlice, "kavo_list_agents", !failed, mcp}}));

  // A server without providers; the caller unidentified is "mcp".
  const McpServer b = bare("");
  EXPECT_EQ(
      answer(b, call("kavo_ticket_read")),
      tool_result(
          "1", json_text(R"({"code":"notConfigured","message":"ticket tools are not configured"})"),
          true));
  EXPECT_EQ(
      answer(b, call("kavo_template_read")),
      tool_result(
          "1",
          json_text(R"({"code":"notConfigured","message":"template tools are not configured"})"),
          true));
  EXPECT_EQ(events->take(),
            (std::vector<domain::DomainEvent>{Event{"mcp", "kavo_ticket_read", false, mcp},
                                              Event{"mcp", "kavo_template_read", false, mcp}}));
}

// A connected socket pair; the server serves one end on its own thread.
class Connection {
 public:
  Connection(const McpServer& server) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[0];
    server_fd_ = fds[1];
    reader_.emplace(client_);
    thread_ = std::thread([this, server] {
      StdioTransport transport(LineReader(server_fd_), server_fd_);
      server.serve(transport, stop_.get_token());
      ::shutdown(server_fd_, SHUT_RDWR);
      served_ = true;
    });
  }
  ~Connection() {
    stop_.request_stop();
    thread_.join();
    ::close(client_);
    ::close(server_fd_);
  }
  void send(std::string_view bytes) { ASSERT_TRUE(write_all(client_, bytes)); }
  void half_close() { ::shutdown(client_, SHUT_WR); }
  // The next answer line, or "<closed>".
  std::string next() {
    auto line = reader_->read_line();
    if (!line) return "<closed>";
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return *line;
  }
  void join() {
    thread_.join();
    thread_ = std::thread([] {});
  }
  bool served() const { return served_; }
  int client() const { return client_; }

 private:
  int client_ = -1, server_fd_ = -1;
  std::optional<LineReader> reader_;
  std::stop_source stop_;
  std::thread thread_;
  std::atomic<bool> served_{false};
};

TEST_F(McpServerTest, AnswersInTheOrderCallsFinishAndAfterAHalfClose) {
  const McpServer s = bare(kAlice).with_ticket_tools(tickets);
  Connection c(s);
  // The slow call first, then a fast one, then a line too long to take.
  c.send(call("kavo_ticket_read", R"({"gate":1})", 1) + "\n" + call("kavo_ticket_list", "{}", 2) +
         "\n" + std::string(kMaxLine + 10, ' ') + "\n" + "\xff\n");
  EXPECT_EQ(c.next(),
            tool_result(
                "2",
                json_text(fmt::format(
                    R"({{"tool":"kavo_ticket_list","requester":"{}","arguments":{{}}}})", kAlice)),
                false));
  EXPECT_EQ(c.next(), error("null", -32700,
                            fmt::format("invalid json: line longer than {} bytes", kMaxLine)));
  c.half_close();
  tickets->gate.await_waiting(1);
  tickets->gate.open();
  EXPECT_EQ(
      c.next(),
      tool_result("1",
                  json_text(fmt::format(
                      R"({{"tool":"kavo_ticket_read","requester":"{}","arguments":{{"gate":1}}}})",
                      kAlice)),
                  false));
  // The line that is not UTF-8 ended the reading; every answer is out.
  EXPECT_EQ(c.next(), "<closed>");
}

TEST_F(McpServerTest, PausesReadingPastSixtyFourCallsAndAnswersThemAll) {
  const McpServer s = bare(kAlice).with_ticket_tools(tickets);
  Connection c(s);
  std::string lines;
  for (int i = 0; i < 70; ++i) lines += call("kavo_ticket_read", R"({"gate":1})", i) + "\n";
  c.send(lines);
  c.half_close();
  tickets->gate.await_waiting(kMaxRequestsInFlight);
  tickets->gate.open();
  int answers = 0;
  while (c.next() != "<closed>") ++answers;
  EXPECT_EQ(answers, 70);
  EXPECT_LE(tickets->gate.max_waiting(), kMaxRequestsInFlight);
}

TEST_F(McpServerTest, AClientGoneMidCallLeavesTheServerServing) {
  const McpServer s = bare(kAlice).with_ticket_tools(tickets);
  {
    Connection c(s);
    c.send(call("kavo_ticket_read", R"({"gate":1})", 1) + "\n");
    tickets->gate.await_waiting(1);
    ::shutdown(c.client(), SHUT_RDWR);
    tickets->gate.open();
    c.join();
    EXPECT_TRUE(c.served());
  }
  Connection next(s);
  next.send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
            "\n");
  EXPECT_EQ(next.next(), error("9", -32601, "method not found: ping"));
}

}  // namespace
}  // namespace kavo::infrastructure
