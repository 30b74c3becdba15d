#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "application/orchestrator/service.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "diag/capture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/pty_port.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::delivery_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kQ = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kR = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view kC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
constexpr std::string_view kT = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

// Agent A is in the manifests of P and Q, agent B only in P's; R's
// manifest does not parse.
struct DeliveryCommands : CommandTest {
  DeliveryCommands() {
    p = add_project("p", std::string(kP));
    q = add_project("q", std::string(kQ));
    r = add_project("r", std::string(kR));
    save(p, {entry(kA, "alpha"), entry(kB, "beta")});
    save(q, {entry(kA, "alpha")});
    std::filesystem::create_directories(r.root.text() + "/.kavoi");
    std::ofstream(r.root.text() + "/.kavoi/agents.json") << "{";
  }

  static domain::ManifestEntry entry(std::string_view agent, std::string name) {
    domain::ManifestEntry e;
    e.agent_id = id_of<domain::AgentId>(agent);
    e.md_path = "agents/" + name + ".md";
    e.name = std::move(name);
    e.profile_id = id_of<domain::ProfileId>("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee");
    return e;
  }

  void save(const domain::Project& project, std::vector<domain::ManifestEntry> entries) {
    domain::AgentManifest m;
    m.agents = std::move(entries);
    ASSERT_TRUE(core->ports->agent_contexts->save_manifest(project, m));
  }

  // The lines of the delivery path: this component's and the mediator's.
  static std::vector<std::string> delivery_lines(const diag::Capture& capture) {
    std::vector<std::string> out;
    for (auto sink : {diag::Sink::kDiag, diag::Sink::kStderr})
      for (auto& line : capture.lines(sink))
        if (line.starts_with("[delivery]") || line.starts_with("[input-mediator]"))
          out.push_back(std::move(line));
    return out;
  }

  domain::Project p, q, r;
};

TEST_F(DeliveryCommands, AnswersAndLines) {
  const std::string pb = fmt::format("{}:{}", kP, kB);
  struct Case {
    std::string command;
    std::string request;
    std::string answer;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"set_front_attached",
       fmt::format(R"({{"agentId":"{}","attached":true}})", kB),
       "ok null",
       {fmt::format("[delivery] set_front_attached command: agent={} attached=true", kB),
        fmt::format("[delivery] front attachment changed: agent={} attached=true", kB),
        fmt::format("[input-mediator] front attached agent={}", pb)}},
      {"set_front_attached",
       fmt::format(R"({{"agentId":"{}","attached":false}})", kB),
       "ok null",
       {fmt::format("[delivery] set_front_attached command: agent={} attached=false", kB),
        fmt::format("[delivery] front attachment changed: agent={} attached=false", kB),
        fmt::format("[input-mediator] front detached agent={}", pb)}},
      {"set_front_attached",
       fmt::format(R"({{"agentId":"{}","attached":true}})", kA),
       "ok null",
       {fmt::format("[delivery] set_front_attached command: agent={} attached=true", kA),
        fmt::format("[delivery] set_front_attached ignored: ambiguous agent={} across 2 projects",
                    kA)}},
      {"set_front_attached",
       fmt::format(R"({{"agentId":"{}","attached":true}})", kC),
       "ok null",
       {fmt::format("[delivery] set_front_attached command: agent={} attached=true", kC),
        fmt::format("[delivery] set_front_attached ignored: agent={} not found in known projects",
                    kC)}},
      {"set_front_attached",
       R"({"agentId":"x","attached":true})",
       err("INVALID", "invalid agent id: x"),
       {}},

      {"delegation_delivered",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","ticket":"{}"}})", kP, kB, kT),
       "ok null",
       {fmt::format("[delivery] delegation_delivered command: project={} agent={} ticket={}", kP,
                    kB, kT),
        fmt::format("[delivery] front ack received: agent={} ticket={} (write-portal reports "
                    "text+submit writes completed)",
                    kB, kT)}},
      {"delegation_delivered",
       fmt::format(R"({{"projectId":"x","agentId":"y","ticket":"z"}})"),
       err("INVALID", "invalid project id: x"),
       {}},
      {"delegation_delivered",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","ticket":"z"}})", kUnknown, kB),
       err("NOT_FOUND", "not found: store item"),
       {}},
      {"delegation_delivered",
       fmt::format(R"({{"projectId":"{}","agentId":"y","ticket":"z"}})", kP),
       err("INVALID", "invalid agent id: y"),
       {}},
      {"delegation_delivered",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","ticket":"z"}})", kP, kB),
       err("INVALID", "invalid ticket id: z"),
       {}},

      {"interrupt_agent",
       fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kP, kB),
       err("NOT_FOUND", fmt::format("not found: running terminal for agent {}", kB)),
       {fmt::format("[input-mediator] preempt agent={} (interrupt byte, no ticket)", pb)}},
      {"interrupt_agent",
       fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kQ, kB),
       err("NOT_FOUND", fmt::format("not found: agent {}", kB)),
       {}},
      {"interrupt_agent",
       fmt::format(R"({{"projectId":"{}","agentId":"{}"}})", kR, kB),
       err("NOT_FOUND", fmt::format("not found: agent {}", kB)),
       {}},
      {"interrupt_agent",
       fmt::format(R"({{"projectId":"{}","agentId":"y"}})", kP),
       err("INVALID", "invalid agent id: y"),
       {}},
      {"interrupt_agent",
       fmt::format(R"({{"projectId":"{} ","agentId":"{}"}})", kP, kB),
       err("INVALID", fmt::format("invalid project id: {} ", kP)),
       {}},
  };
  for (const auto& c : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    EXPECT_EQ(call(c.command, R"({"request":)" + c.request + "}"), c.answer) << c.request;
    EXPECT_EQ(delivery_lines(capture), c.lines) << c.request;
  }
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// The interrupt byte reaches the terminal bound for the agent, and only
// when a mediator is wired.
TEST_F(DeliveryCommands, InterruptWritesEscapeToTheBoundTerminal) {
  domain::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c",
               "stty raw -echo; echo ready; dd bs=1 count=1 2>/dev/null | od -An -tx1; "
               "sleep 30"};
  spec.cwd = p.root.text();
  auto session = core->ports->pty->spawn(spec, 24, 80);
  ASSERT_TRUE(session);
  auto printed = [&](std::string_view text) {
    for (int i = 0; i < 6000; ++i) {
      auto bytes = core->ports->pty->scrollback(*session);
      if (bytes && std::string(bytes->begin(), bytes->end()).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(printed("ready"));
  core->ports->inbox->bind_handle({p.id, id_of<domain::AgentId>(kB)}, *session);

  const std::string request =
      fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kP, kB);
  EXPECT_EQ(call("interrupt_agent", request), "ok null");
  EXPECT_TRUE(printed("1b"));

  // Checked before the agent is looked up.
  const auto mediator = core->orchestrator->orchestrator->input_mediator;
  core->orchestrator->orchestrator->input_mediator = nullptr;
  EXPECT_EQ(call("interrupt_agent",
                 fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kP, kC)),
            err("INVALID",
                "invalid input: l'interruption (interrupt_agent) n'est pas disponible : "
                "médiateur d'entrée non câblé"));
  core->orchestrator->orchestrator->input_mediator = mediator;
  (void)core->ports->pty->kill(*session);
}

TEST_F(DeliveryCommands, UnreadableRegistryFailsFrontAttachment) {
  std::ofstream(data() + "/projects.json") << "[";
  const std::string answer = call(
      "set_front_attached", fmt::format(R"({{"request":{{"agentId":"{}","attached":true}}}})", kB));
  EXPECT_TRUE(answer.starts_with(R"(err {"code":"STORE","message":"store error: )")) << answer;
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::delivery_test
