// An agent's whole path to its tools: an agent process starts the real
// `kavo mcp-server` with the launch's arguments, which connects to the
// MCP server of a real backend core whose ticket and template tools run on
// the desktop's providers over the core's stores.
#include <gtest/gtest.h>
#include <poll.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "backend/core/modules/runtime.hpp"
#include "desktop/mcp_endpoint.hpp"
#include "desktop/testing/bridge_process.hpp"
#include "desktop/testing/test_core.hpp"
#include "domain/agent/template.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/sprint_store.hpp"
#include "domain/ports/template_store.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/orchestrator/mcp/endpoint.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace app = application;
namespace infra = infrastructure;

// One line from `fd`, waiting at most a minute for each read.
std::string next_line(int fd) { return testing::read_line_within(fd, 60'000); }

// The JSON text a tool answered, from its tools/call answer line.
json::Value tool_text(const std::string& line) {
  const auto answer = json::parse(line);
  EXPECT_TRUE(answer.has_value()) << line;
  const json::Value* result = answer->find("result");
  EXPECT_NE(result, nullptr) << line;
  const auto& content = result->find("content")->as_array();
  EXPECT_FALSE(content.empty()) << line;
  const auto text = json::parse(content.front().find("text")->as_string());
  EXPECT_TRUE(text.has_value()) << line;
  return *text;
}

// Through the MCP server of a real core, with the desktop's tools bound as
// the windowed start-up binds them.
TEST(McpEndToEnd, AnAgentReachesTheTicketAndTemplateToolsThroughTheBridge) {
  infra::testing::TempDir dir;
  const domain::Project project = infra::testing::project_in(dir / "project");
  std::filesystem::create_directories(dir / "project");
  testing::TestCore test_core(dir / "core");
  const auto& core = test_core.core;
  auto stored = domain::AgentTemplate::create(domain::TemplateId::new_random(), "Reviewer", "# R",
                                              domain::ProfileId::new_random());
  ASSERT_TRUE(stored && core->ports->template_store->save(*stored));
  auto ticket = domain::Issue::create(domain::IssueId::new_random(), 1, "Already there", "", {}, {},
                                      "", {}, {}, domain::IssueActorUser{}, 1);
  ASSERT_TRUE(ticket && infra::issues::FsIssueStore().create(project.root, *ticket));

  core->runtime->ensure_mcp_server(project);
  ASSERT_TRUE(core->runtime->has_mcp_server(project.id));
  const auto endpoint = infra::mcp_endpoint_in(project.id, {dir / "core/run"});
  ASSERT_TRUE(endpoint);
  const auto processes = core->ports->agent_processes;

  // The agent's MCP wiring, as the launch writes it.
  const std::string agent = infra::testing::agent_id(1).to_string();
  testing::Child child(std::string(KAVO_TESTDATA_DIR) + "/agent.sh",
                       {KAVO_EXE, "mcp-server", "--endpoint", *endpoint, "--project",
                        infra::project_hex(project.id), "--requester", agent});
  processes->register_process(child.pid(), domain::AgentProcess{project.id, agent});
  ASSERT_TRUE(child.write("go\n"));

  ASSERT_TRUE(child.write(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"));
  // Requests are served side by side: answers come in any order.
  std::map<std::uint64_t, std::string> lines;
  auto take_answers = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const std::string line = next_line(child.stdout_fd());
      const auto answer = json::parse(line);
      ASSERT_TRUE(answer && answer->find("id")) << line;
      lines[answer->find("id")->as_unsigned()] = line;
    }
  };
  take_answers(2);
  EXPECT_EQ(
      lines[1],
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kavo-orchestrator","version":"0.3.0"}}})"
      "\n");
  const auto listed = json::parse(lines[2]);
  ASSERT_TRUE(listed && listed->find("result")) << lines[2];
  // An agent without permissions of its own gets the read-only tools.
  std::set<std::string> names;
  for (const json::Value& tool : listed->find("result")->find("tools")->as_array())
    names.emplace(tool.find("name")->as_string());
  EXPECT_TRUE(names.contains("kavo_ticket_list") && names.contains("kavo_template_list"));
  EXPECT_FALSE(names.contains("kavo_ticket_create"));

  ASSERT_TRUE(child.write(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"kavo_ticket_list","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"kavo_template_list"}})"
      "\n"));
  take_answers(2);
  const json::Value ticket_list = tool_text(lines[4]);
  const json::Value template_list = tool_text(lines[5]);
  ASSERT_TRUE(ticket_list.find("items")) << lines[4];
  ASSERT_EQ(template_list.kind(), json::Value::Kind::Array) << lines[5];
  const auto& items = ticket_list.find("items")->as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].find("title")->as_string(), "Already there");
  ASSERT_EQ(template_list.as_array().size(), 1u);
  EXPECT_EQ(template_list.as_array()[0].find("name")->as_string(), "Reviewer");

  child.close_stdin();
  const testing::Finished f = child.finish();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "");
  processes->remove_process(child.pid());
  core->runtime->stop_mcp_server(project.id);
}

// The project id in any form Kavo reads one reaches the server through the
// bridge; a text that is no id is refused by the bridge, with why.
TEST(McpEndToEnd, TheBridgeTakesEachFormOfTheProjectId) {
  infra::testing::TempDir dir;
  const domain::Project project = infra::testing::project_in(dir / "project");
  std::filesystem::create_directories(dir / "project");
  testing::TestCore test_core(dir / "core");
  const auto& core = test_core.core;
  core->runtime->ensure_mcp_server(project);
  const auto endpoint = infra::mcp_endpoint_in(project.id, {dir / "core/run"});
  ASSERT_TRUE(endpoint);
  const std::string hyphenated = project.id.to_string();
  std::string upper = hyphenated;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& form : {hyphenated, "{" + upper + "}", infra::project_hex(project.id)}) {
    SCOPED_TRACE(form);
    testing::Child child(KAVO_EXE, {"mcp-server", "--endpoint", *endpoint, "--project", form});
    ASSERT_TRUE(child.write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
        "\n"));
    EXPECT_TRUE(next_line(child.stdout_fd()).starts_with(R"({"jsonrpc":"2.0","id":1,"result":)"));
    child.close_stdin();
    EXPECT_EQ(child.finish().status, 0);
  }
  testing::Child refused(KAVO_EXE, {"mcp-server", "--endpoint", *endpoint, "--project", "p-1"});
  const testing::Finished f = refused.finish();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(
      f.err,
      "kavo mcp-server: --project p-1 is not a project id: invalid character: found `p` at 0\n");
  core->runtime->stop_mcp_server(project.id);
}

// The launch and the bridge take the endpoint from the one rule that the
// server listens by; a base whose socket path would not fit is passed over.
TEST(McpEndToEnd, TheEndpointSkipsABaseTooLongForASocketPath) {
  infra::testing::TempDir dir;
  const std::string long_base = dir / std::string(90, 'b');
  std::filesystem::create_directories(long_base);
  const auto id = domain::ProjectId::new_random();
  const auto endpoint = infra::mcp_endpoint_in(id, {long_base, dir / "short"});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(*endpoint, dir / "short/kavo-mcp/" + infra::project_hex(id) + "/mcp.sock");
}

}  // namespace
}  // namespace kavo::desktop
