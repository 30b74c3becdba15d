#include "domain/work/orchestrator_request.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

using Command = OrchestratorCommand;

const std::string kAgent = "00000000-0000-0000-0000-0000000000aa";
const std::string kCell = "00000000-0000-0000-0000-0000000000cc";
AgentId agent() { return AgentId::from_uuid(*Uuid::parse(kAgent)); }
NodeId cell() { return NodeId::from_uuid(*Uuid::parse(kCell)); }
TicketId ticket_of(const std::string& s) { return TicketId::from_uuid(*Uuid::parse(s)); }

// The command of a request document, or the refusal's message.
std::variant<Command, std::string> run(const std::string& doc) {
  const auto request = json::read<OrchestratorRequest>(doc);
  if (!request) return "reader: " + request.error().message;
  const auto command = request->validate();
  if (!command) return command.error().message();
  return *command;
}

std::string missing(std::string_view field, std::string_view action) {
  return fmt::format("missing required field `{}` for action `{}`", field, action);
}

TEST(OrchestratorRequest, ValidatesEveryActionByItsRules) {
  const std::string from = R"("requestedBy":")" + kAgent + R"(")";
  const std::string braced = R"("requestedBy":"{)" + kAgent + R"(}")";
  struct Case {
    std::string doc;
    std::variant<Command, std::string> expected;
  };
  const Case cases[] = {
      // Choosing the action.
      {R"({})", missing("type", "<request>")},
      {R"({"type":"  ","action":"agent.list"})", missing("type", "<request>")},
      {R"({"type":null,"action":" agent.list\n"})", Command{Command::AgentList{}}},
      {R"({"type":"agent.list","action":"agent.stop"})", Command{Command::AgentList{}}},
      {R"({"action":"Agent.List"})", "unknown orchestrator action: Agent.List"},
      {R"({"type":" nope "})", "unknown orchestrator action: nope"},
      {R"({"type":"list_agents","name":1})",
       "reader: invalid type: integer `1`, expected a string"},
      // 1: launch.
      {R"({"type":"agent.run","name":" a "})",
       Command{Command::AgentRun{"a", {}, {}, BackgroundLaunch{}}}},
      {R"({"type":"agent.run","targetAgent":" ","name":"a"})", missing("targetAgent", "agent.run")},
      {R"({"type":"agent.run","targetAgent":"t","profile":" p ","context":"   ","task":"x","visibility":""})",
       Command{Command::AgentRun{"t", " p ", "   ", BackgroundLaunch{}}}},
      {R"({"type":"agent.run","name":"a","context":"","task":"x","profile":" "})",
       Command{Command::AgentRun{"a", {}, {}, BackgroundLaunch{}}}},
      {R"({"type":"agent.run","name":"a","task":"x"})",
       Command{Command::AgentRun{"a", {}, "x", BackgroundLaunch{}}}},
      {R"({"type":"agent.run","name":"a","visibility":"visible"})", missing("nodeId", "agent.run")},
      {R"({"type":"agent.run","name":"a","visibility":" visible","attachToCell":")" + kCell +
           R"("})",
       Command{Command::AgentRun{"a", {}, {}, VisibleLaunch{cell()}}}},
      {R"({"type":"agent.run","name":"a","visibility":"visible","nodeId":")" + kCell +
           R"(","attachToCell":"00000000-0000-0000-0000-000000000001"})",
       Command{Command::AgentRun{"a", {}, {}, VisibleLaunch{cell()}}}},
      {R"({"type":"agent.run","name":"a","visibility":"Visible"})",
       "unknown visibility `Visible` for action `agent.run`"},
      {R"({"type":"agent.run","name":"a","nodeId":"x"})", "reader: UUID parsing failed: "},
      {R"({"type":"spawn_agent","targetAgent":"t"})", missing("name", "spawn_agent")},
      {R"({"type":"spawn_agent","name":"a"})", missing("profile", "spawn_agent")},
      {R"({"type":"spawn_agent","name":"a","profile":" p ","task":"x"})",
       Command{Command::AgentRun{"a", "p", {}, BackgroundLaunch{}}}},
      // 2, 3: stop, update context.
      {R"({"type":"agent.stop","name":"a","targetAgent":"t"})", Command{Command::AgentStop{"t"}}},
      {R"({"type":"stop_agent","targetAgent":"t"})", missing("name", "stop_agent")},
      {R"({"type":"agent.update_context","name":"a"})", missing("context", "agent.update_context")},
      {R"({"type":"update_agent_context","targetAgent":"t","context":"c"})",
       missing("name", "update_agent_context")},
      {R"({"type":"update_agent_context","name":"a","context":" c "})",
       Command{Command::AgentUpdateContext{"a", "c"}}},
      // 4, 5: ask and reply.
      {R"({"type":"agent.message","name":"a","task":"t","requestedBy":"nope"})",
       Command{Command::AgentMessage{"a", "t", {}}}},
      {R"({"type":"agent.message","name":"a",)" + braced + "}", missing("task", "agent.message")},
      {R"({"type":"agent.message","name":"a","task":"t",)" + braced + "}",
       Command{Command::AgentMessage{"a", "t", agent()}}},
      {R"({"type":"agent.reply","requestedBy":" nope ","result":"r"})",
       "invalid emitting-agent id `nope` for action `agent.reply`"},
      {R"({"type":"agent.reply","result":"r"})", missing("requestedBy", "agent.reply")},
      {R"({"type":"agent.reply",)" + from + R"(,"ticket":"42","result":"r"})",
       "invalid emitting-agent id `42` for action `agent.reply`"},
      {R"({"type":"agent.reply",)" + from + R"(,"ticket":"  "})", missing("result", "agent.reply")},
      {R"({"type":"agent.reply",)" + from + R"(,"ticket":"  ","result":" r "})",
       Command{Command::AgentReply{"r", agent(), {}}}},
      {R"({"type":"agent.reply",)" + from + R"(,"ticket":"urn:uuid:)" + kCell +
           R"(","result":"r"})",
       Command{Command::AgentReply{"r", agent(), ticket_of(kCell)}}},
      // 7, 11: skills.
      {R"({"type":"skill.create","name":"s","context":"c","scope":"GLOBAL"})",
       Command{Command::SkillCreate{"s", "c", SkillScope::Global}}},
      {R"({"type":"skill.create","name":"s","context":"c","scope":" "})",
       Command{Command::SkillCreate{"s", "c", SkillScope::Project}}},
      {R"({"type":"skill.create","name":"s","context":"c","scope":" team "})",
       "unknown skill scope `team` for action `skill.create`"},
      {R"({"type":"create_skill","name":"s","content":"c"})", missing("context", "create_skill")},
      {R"({"type":"skill.read","name":" s "})", Command{Command::SkillRead{"s", {}}}},
      // 8, 9: context.
      {R"({"type":"context.read","targetAgent":"","name":"a"})",
       Command{Command::ContextRead{{}, {}}}},
      {R"({"type":"context.read","name":" a ",)" + from + "}",
       Command{Command::ContextRead{"a", agent()}}},
      {R"({"type":"context.propose","name":"a"})", missing("content", "context.propose")},
      {R"({"type":"context.propose","content":" c "})",
       Command{Command::ContextPropose{"c", {}, {}}}},
      // 10, 12: memory.
      {R"({"type":"memory.read","slug":"  "})", Command{Command::MemoryRead{{}, {}}}},
      {R"({"type":"memory.write","content":"c"})", missing("slug", "memory.write")},
      {R"({"type":"memory.write","slug":" s ","content":"c"})",
       Command{Command::MemoryWrite{"s", "c", {}}}},
      // 13, 14: work state.
      {R"({"type":"workstate.read",)" + from + "}", Command{Command::WorkstateRead{agent()}}},
      {R"({"type":"workstate.set",)" + from + R"(,"status":" Working\n","intent":""})",
       Command{Command::WorkstateSet{agent(), WorkStatus::Working, "", {}, {}, {}}}},
      {R"({"type":"workstate.set",)" + from + R"(,"status":"busy"})",
       "unknown work status `busy` for action `workstate.set`"},
      {R"({"type":" workstate.set ",)" + from + "}", missing("status", "workstate.set")},
      {R"({"type":"workstate.set","status":"busy"})", missing("requestedBy", "workstate.set")},
      {R"({"type":"workstate.set",)" + from + R"(,"status":"done","progress":" p ","ticket":")" +
           kCell + R"(","lastDelegation":"bad"})",
       "invalid emitting-agent id `bad` for action `workstate.set`"},
      {R"({"type":"workstate.set",)" + from +
           R"(,"status":"done","progress":" p ","lastDelegation":")" + kCell + R"("})",
       Command{Command::WorkstateSet{agent(), WorkStatus::Done, {}, " p ", {}, ticket_of(kCell)}}},
      // 15: background command.
      {R"({"type":"background.run",)" + from + R"(,"label":" l ","command":"make"})",
       Command{Command::BackgroundRun{agent(), "l", "make", {}, {}, {}}}},
      {R"({"type":"background.run",)" + from +
           R"(,"label":"l","command":"make","args":[" -j ",""],"cwd":"  ","deadlineMs":5})",
       Command{Command::BackgroundRun{agent(), "l", "make", {" -j ", ""}, {}, 5}}},
      {R"({"type":"background.run",)" + from + R"(,"command":"make"})",
       missing("label", "background.run")},
      {R"({"type":"background.run","args":null})",
       "reader: invalid type: null, expected a sequence"},
      {R"({"type":"background.run","deadlineMs":-1})",
       "reader: invalid value: integer `-1`, expected u64"},
      {R"({"type":"agent.list","type":"agent.list"})", "reader: duplicate field `type`"},
  };
  for (const Case& c : cases) {
    const auto got = run(c.doc);
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.doc;
      EXPECT_TRUE(std::get<std::string>(got).starts_with(*text))
          << c.doc << "\n  got: " << std::get<std::string>(got);
    } else {
      EXPECT_EQ(got, c.expected) << c.doc << "\n  got: "
                                 << (std::holds_alternative<std::string>(got)
                                         ? std::get<std::string>(got)
                                         : "another command");
    }
  }
}

TEST(OrchestratorRequest, ValidateLeavesTheRequestAsItWas) {
  auto request = json::read<OrchestratorRequest>(
      R"({"type":" agent.message ","name":" a ","task":" t ","unknown":{"x":[1]}})");
  ASSERT_TRUE(request);
  const OrchestratorRequest before = *request;
  EXPECT_EQ(request->validate(), request->validate());
  EXPECT_EQ(*request, before);
  EXPECT_EQ(request->name, " a ");
}

}  // namespace
}  // namespace kavo::domain
