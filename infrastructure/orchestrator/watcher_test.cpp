#include "infrastructure/orchestrator/watcher.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "diag/capture.hpp"
#include "domain/testing/process_limit.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/request_file.hpp"
#include "infrastructure/orchestrator/testing/mcp_world.hpp"
#include "infrastructure/store/mcp_tool_permission.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using testing::agent_id;
using testing::TempDir;
using Event = domain::DomainEvent::OrchestratorRequestProcessed;

class WatcherTest : public ::testing::Test {
 protected:
  TempDir dir;
  domain::Project project = testing::project_in(dir.path());
  testing::Orchestrator orchestrator{project};
  std::shared_ptr<testing::EventLog> events = std::make_shared<testing::EventLog>();
  std::string requests = dir / ".kavoi/requests";
  std::shared_ptr<ToolPolicyRegistry> policies = std::make_shared<ToolPolicyRegistry>();
  std::shared_ptr<domain::McpToolPermissionStore> permissions =
      std::make_shared<store::mcp_tool_permission::FsMcpToolPermissionStore>(
          std::make_shared<LocalFileSystem>());

  OrchestratorWatchHandle start() {
    return FsOrchestratorWatcher::start(project, orchestrator.service, orchestrator.manifests,
                                        RequestToolGate{policies, permissions},
                                        [e = events](const domain::DomainEvent& ev) { (*e)(ev); });
  }
  void put(const std::string& relative, std::string_view text) {
    testing::spit(requests + "/" + relative, text);
  }
  std::string response(const std::string& relative) {
    return testing::slurp(requests + "/" + relative + ".response.json");
  }
  // What the watcher answers for a command it dispatches, whatever the
  // orchestrator makes of it.
  OrchestratorResponse dispatched(std::string action, domain::OrchestratorCommand command) {
    auto outcome = orchestrator.service->dispatch(project, std::move(command));
    if (!outcome)
      return {false, std::move(action), std::nullopt, outcome.error().message(), std::nullopt};
    return {true, std::move(action), outcome->detail, std::nullopt, outcome->reply};
  }
  // Sorted, for events of one scan whose order follows the listing.
  std::vector<std::string> sorted_events() {
    std::vector<std::string> out;
    for (const auto& e : events->take()) {
      const auto& p = std::get<Event>(e.value);
      out.push_back(fmt::format("{}|{}|{}", p.requester_id, p.action, p.ok));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(WatcherTest, AnswersEachRequestBesideItAndRemovesIt) {
  const std::string bob = agent_id(2).to_string();
  put("stray.json", R"({"type":"agent.list"})");
  put("Alice/list.json", R"({"type":"agent.list"})");
  put("Alice/.json", R"({"action":"list_agents"})");
  put("Alice/both.json", R"({"type":"agent.stop","action":"agent.list"})");
  put("Alice/neither.json", "{}");
  put("Alice/bad.json", "not json");
  put("Alice/notes.response.json", R"({"type":"agent.list"})");
  put("Alice/other.json", R"({"type":"agent.list","requestedBy":")" + bob + "\"}");
  put("Bob/mine.json", R"({"type":"agent.list","requestedBy":")" + bob + "\"}");
  put(agent_id(1).to_string() + "/by-id.json", R"({"type":"workstate.set","status":"nap"})");
  put("mallory/list.json", R"({"type":"agent.list"})");
  auto handle = start();
  ASSERT_TRUE(events->await(9));

  const auto list = dispatched("agent.list", {domain::OrchestratorCommand::AgentList{}});
  EXPECT_EQ(response("Alice/list.json"), json::write(list));
  EXPECT_EQ(response("Alice/.json"),
            json::write(dispatched("list_agents", {domain::OrchestratorCommand::AgentList{}})));
  EXPECT_EQ(response("Bob/mine.json"), json::write(list));
  EXPECT_EQ(response("Alice/both.json"),
            "{\n  \"ok\": false,\n  \"action\": \"agent.stop\",\n  \"error\": \"missing required "
            "field `targetAgent` for action `agent.stop`\"\n}");
  EXPECT_EQ(response("Alice/neither.json"),
            "{\n  \"ok\": false,\n  \"error\": \"missing required field `type` for action "
            "`<request>`\"\n}");
  EXPECT_EQ(
      response("Alice/bad.json"),
      "{\n  \"ok\": false,\n  \"error\": \"invalid json: expected ident at line 1 column 2\"\n}");
  EXPECT_EQ(response("Alice/other.json"),
            json::write(OrchestratorResponse{
                false, "agent.list", std::nullopt,
                fmt::format("requestedBy `{}` is not the agent of requester folder `Alice`", bob),
                std::nullopt}));
  EXPECT_EQ(response(agent_id(1).to_string() + "/by-id.json"),
            json::write(OrchestratorResponse{false, "workstate.set", std::nullopt,
                                             "unknown work status `nap` for action `workstate.set`",
                                             std::nullopt}));
  EXPECT_EQ(response("mallory/list.json"),
            json::write(OrchestratorResponse{
                false, "agent.list", std::nullopt,
                "requester folder `mallory` names no agent of this project", std::nullopt}));
  EXPECT_EQ(testing::names_in(requests + "/Alice"),
            (std::vector<std::string>{".json.response.json", "bad.json.response.json",
                                      "both.json.response.json", "list.json.response.json",
                                      "neither.json.response.json", "notes.response.json",
                                      "other.json.response.json"}));
  EXPECT_TRUE(testing::exists(requests + "/stray.json"));
  EXPECT_FALSE(testing::exists(requests + "/stray.json.response.json"));
  const std::string a = agent_id(1).to_string();
  const std::string ok = list.ok ? "true" : "false";
  std::vector<std::string> expected{"Bob|agent.list|" + ok,
                                    a + "|workstate.set|false",
                                    "Alice||false",
                                    "Alice|agent.list|false",
                                    "Alice|agent.list|" + ok,
                                    "Alice|agent.stop|false",
                                    "Alice|list_agents|" + ok,
                                    "Alice||false",
                                    "mallory|agent.list|false"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_events(), expected);
}

TEST_F(WatcherTest, NeverFollowsALink) {
  TempDir outside;
  testing::spit(outside / "folder/list.json", R"({"type":"agent.list"})");
  testing::spit(outside / "target.txt", "keep");
  testing::spit(outside / "request.json", R"({"type":"agent.list"})");
  ::mkdir((dir / ".kavoi").c_str(), 0755);
  ::mkdir(requests.c_str(), 0755);
  ::mkdir((requests + "/Alice").c_str(), 0755);
  // A requester folder that is a link, a request that is a link, and a
  // link planted where a response goes.
  ASSERT_EQ(::symlink((outside / "folder").c_str(), (requests + "/bob").c_str()), 0);
  ASSERT_EQ(
      ::symlink((outside / "request.json").c_str(), (requests + "/Alice/linked.json").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "target.txt").c_str(),
                      (requests + "/Alice/list.json.response.json").c_str()),
            0);
  put("Alice/list.json", R"({"type":"agent.list"})");
  auto handle = start();
  ASSERT_TRUE(events->await(2));
  handle.stop();
  // The link where the answer goes is refused and left; nothing is written
  // through it, nor beside it.
  struct stat st {};
  ASSERT_EQ(::lstat((requests + "/Alice/list.json.response.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testing::slurp(outside / "target.txt"), "keep");
  EXPECT_TRUE(testing::exists(outside / "folder/list.json"));
  EXPECT_FALSE(testing::exists(outside / "folder/list.json.response.json"));
  // The linked request is answered unread and kept aside as the link it is.
  EXPECT_EQ(testing::slurp(outside / "request.json"), R"({"type":"agent.list"})");
  EXPECT_EQ(response("Alice/linked.json"),
            json::write(OrchestratorResponse{
                false, std::nullopt, std::nullopt,
                "request refused: `.kavoi/requests/Alice/linked.json` is a symbolic link; only a "
                "regular file is read; it is kept as `linked.json.refused`",
                std::nullopt}));
  ASSERT_EQ(::lstat((requests + "/Alice/linked.json.refused").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testing::names_in(outside.path()),
            (std::vector<std::string>{"folder", "request.json", "target.txt"}));
  EXPECT_EQ(sorted_events().size(), 2u);
}

// What an agent may leave at a request's name: a FIFO, a file past the
// limit, and FIFOs where the old answer's temporary name was predictable.
// None blocks the watcher or is read; each is answered with why, and kept.
TEST_F(WatcherTest, RefusesWhatIsNoSmallRegularFileAndNeverBlocks) {
  ::mkdir((dir / ".kavoi").c_str(), 0755);
  ::mkdir(requests.c_str(), 0755);
  ::mkdir((requests + "/Alice").c_str(), 0755);
  ASSERT_EQ(::mkfifo((requests + "/Alice/pipe.json").c_str(), 0600), 0);
  for (const std::string& name :
       std::vector<std::string>{".list.json.response.json." + std::to_string(::getpid()) + ".tmp",
                                ".list.json.response.json.tmp"})
    ASSERT_EQ(::mkfifo((requests + "/Alice/" + name).c_str(), 0600), 0);
  const std::string list_request = R"({"type":"agent.list"})";
  const std::string big = std::string(kMaxRequestBytes + 1 - list_request.size(), ' ') + list_request;
  put("Alice/big.json", big);
  // Exactly at the limit: read.
  put("Alice/edge.json", big.substr(1));
  put("Alice/list.json", R"({"type":"agent.list"})");
  {
    auto handle = start();
    ASSERT_TRUE(events->await(4));
  }  // closing the project returns
  EXPECT_EQ(response("Alice/pipe.json"),
            json::write(OrchestratorResponse{
                false, std::nullopt, std::nullopt,
                "request refused: `.kavoi/requests/Alice/pipe.json` is a FIFO; only a regular "
                "file is read; it is kept as `pipe.json.refused`",
                std::nullopt}));
  EXPECT_EQ(response("Alice/big.json"),
            json::write(OrchestratorResponse{
                false, std::nullopt, std::nullopt,
                fmt::format("request refused: `.kavoi/requests/Alice/big.json` holds more than {} "
                            "bytes ({} or more); a request is at most 1 MiB; it is kept as "
                            "`big.json.refused`",
                            kMaxRequestBytes, big.size()),
                std::nullopt}));
  EXPECT_EQ(testing::slurp(requests + "/Alice/big.json.refused"), big);
  const auto list = dispatched("agent.list", {domain::OrchestratorCommand::AgentList{}});
  EXPECT_EQ(response("Alice/edge.json"), json::write(list));
  EXPECT_EQ(response("Alice/list.json"), json::write(list));
}

// A requester refused a tool on the socket is refused it through a file,
// with the socket's own text, and the command never runs.
TEST_F(WatcherTest, AppliesTheRequestersToolPolicyAsTheSocketDoes) {
  const std::string alice = agent_id(1).to_string();
  const std::string bob = agent_id(2).to_string();
  testing::spit(dir / ".kavoi/mcp-tool-permissions.json",
                R"({"version":1,"projectDefault":null,"agents":[{"agentId":")" + bob +
                    R"(","policy":{"allowedTools":["kavo_list_agents","kavo_run_in_background"]}}]})");
  put("Alice/run.json", R"({"type":"background.run","label":"l","command":"touch"})");
  put("Alice/list.json", R"({"type":"agent.list"})");
  put("Bob/list.json", R"({"type":"agent.list"})");
  put("Bob/stop.json", R"({"type":"agent.stop","targetAgent":"Alice"})");
  auto handle = start();
  ASSERT_TRUE(events->await(4));

  const McpServer socket = McpServer(project, orchestrator.service)
                               .with_tool_policies(policies)
                               .with_mcp_tool_permissions(permissions);
  auto refused_text = [&](const std::string& requester, const char* tool, const char* args) {
    auto answer = socket.for_requester(requester).tools_call(
        json::parse(fmt::format(R"({{"name":"{}","arguments":{}}})", tool, args)).value(), {});
    return answer ? std::string("<allowed>") : answer.error().message;
  };
  auto refused = [](const std::string& action, std::string text) {
    return json::write(
        OrchestratorResponse{false, action, std::nullopt, std::move(text), std::nullopt});
  };
  EXPECT_EQ(response("Alice/run.json"),
            refused("background.run", refused_text(alice, "kavo_run_in_background",
                                                   R"({"label":"l","command":"touch"})")));
  EXPECT_EQ(response("Bob/stop.json"),
            refused("agent.stop", refused_text(bob, "kavo_stop_agent", R"({"target":"Alice"})")));
  EXPECT_NE(response("Alice/run.json").find("is not permitted for requester " + alice),
            std::string::npos);
  const auto list = dispatched("agent.list", {domain::OrchestratorCommand::AgentList{}});
  EXPECT_EQ(response("Alice/list.json"), json::write(list));
  EXPECT_EQ(response("Bob/list.json"), json::write(list));
}

// A folder is one agent or none: `alice` (no tools but background runs)
// beside `Alice`, and two names apart only in a letter outside ASCII.
// Neither spelling of a shared name acts, whatever `requestedBy` says;
// each agent still acts through its id folder, as itself.
TEST_F(WatcherTest, ARequesterFolderIsExactlyOneAgent) {
  domain::AgentManifest manifest = orchestrator.manifests->manifest(project);
  manifest.agents.push_back(application::testing::agent_entry(agent_id(3), "alice"));
  manifest.agents.push_back(application::testing::agent_entry(agent_id(4), "Émile"));
  manifest.agents.push_back(application::testing::agent_entry(agent_id(5), "émile"));
  orchestrator.manifests->put(project, manifest);
  const std::string upper_alice = agent_id(1).to_string();
  const std::string lower_alice = agent_id(3).to_string();
  testing::spit(dir / ".kavoi/mcp-tool-permissions.json",
                R"({"version":1,"projectDefault":null,"agents":[{"agentId":")" + lower_alice +
                    R"(","policy":{"allowedTools":["kavo_run_in_background"]}}]})");
  std::string shouted = upper_alice;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const auto list = dispatched("agent.list", {domain::OrchestratorCommand::AgentList{}});
  const auto refused = [](std::string text) {
    return json::write(
        OrchestratorResponse{false, "agent.list", std::nullopt, std::move(text), std::nullopt});
  };
  const auto shared = [&](std::string_view folder) {
    return refused(fmt::format(
        "requester folder `{}` names 2 agents of this project, whose names differ only in letter "
        "case; a request goes in the folder named after the agent's id",
        folder));
  };
  const auto none = [&](std::string_view folder) {
    return refused(fmt::format("requester folder `{}` names no agent of this project", folder));
  };
  const std::string as_lower_alice =
      McpServer(project, orchestrator.service)
          .with_tool_policies(policies)
          .with_mcp_tool_permissions(permissions)
          .for_requester(lower_alice)
          .tools_call(json::parse(R"({"name":"kavo_list_agents","arguments":{}})").value(), {})
          .error()
          .message;
  struct Case {
    std::string folder;
    std::string request;
    std::string answer;
  };
  const std::string by_upper_alice =
      R"({"type":"agent.list","requestedBy":")" + upper_alice + "\"}";
  const Case cases[] = {
      {"alice", R"({"type":"agent.list"})", shared("alice")},
      {"alice", by_upper_alice, shared("alice")},
      {"Alice", R"({"type":"agent.list"})", shared("Alice")},
      {"émile", R"({"type":"agent.list"})", shared("émile")},
      {shouted, R"({"type":"agent.list"})", none(shouted)},
      {"Bob", R"({"type":"agent.list"})", json::write(list)},
      // A requester folder names its agent ASCII letter case aside.
      {"bob", R"({"type":"agent.list"})", json::write(list)},
      {"carol", R"({"type":"agent.list"})", none("carol")},
      {"BOB", R"({"type":"agent.list","requestedBy":"Bob"})", json::write(list)},
      {"Bob", R"({"type":"agent.list","requestedBy":"bOB"})", json::write(list)},
      {"Bob", R"({"type":"agent.list","requestedBy":"Alice"})",
       refused("requestedBy `Alice` is not the agent of requester folder `Bob`")},
      {"Bob", R"({"type":"agent.list","requestedBy":"Bob "})",
       refused("requestedBy `Bob ` is not the agent of requester folder `Bob`")},
      {"Bob", R"({"type":"agent.list","requestedBy":")" + upper_alice + "\"}",
       refused("requestedBy `" + upper_alice + "` is not the agent of requester folder `Bob`")},
      {upper_alice, R"({"type":"agent.list"})", json::write(list)},
      {upper_alice, by_upper_alice, json::write(list)},
      {lower_alice, R"({"type":"agent.list"})", refused(as_lower_alice)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    put(fmt::format("{}/{}.json", cases[i].folder, i), cases[i].request);
  auto handle = start();
  ASSERT_TRUE(events->await(std::size(cases)));
  EXPECT_NE(as_lower_alice.find("is not permitted for requester " + lower_alice),
            std::string::npos);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(response(fmt::format("{}/{}.json", cases[i].folder, i)), cases[i].answer)
        << cases[i].folder << " " << cases[i].request;
}

// What a run ended while it held a request leaves: the request renamed as
// taken. The next watcher answers it as interrupted and never runs it.
TEST_F(WatcherTest, ARequestTakenByAnEndedRunIsAnsweredAsInterrupted) {
  put("Bob/cut.json.taken", R"({"type":"agent.stop","targetAgent":"Alice"})");
  put("Bob/notes.txt.taken", "not a request");
  put("Bob/fresh.json", R"({"type":"agent.list"})");
  auto handle = start();
  ASSERT_TRUE(events->await(2));
  EXPECT_EQ(sorted_events(), (std::vector<std::string>{"Bob|agent.list|true", "Bob||false"}));
  EXPECT_EQ(response("Bob/cut.json"),
            json::write(OrchestratorResponse{false, std::nullopt, std::nullopt,
                                             "interrupted by a Kavo restart", std::nullopt}));
  EXPECT_FALSE(std::filesystem::exists(requests + "/Bob/cut.json.taken"));
  EXPECT_FALSE(std::filesystem::exists(requests + "/Bob/cut.json"));
  EXPECT_TRUE(std::filesystem::exists(requests + "/Bob/notes.txt.taken"));
}

TEST_F(WatcherTest, StopsAtOnceAndTheNextWatcherTakesWhatWasLeft) {
  {
    auto handle = start();
    handle.stop();
    handle.stop();
  }
  put("Alice/later.json", R"({"type":"agent.stop"})");
  {
    // Dropped without a stop.
    auto handle = start();
    ASSERT_TRUE(events->await(1));
  }
  EXPECT_EQ(response("Alice/later.json"),
            json::write(OrchestratorResponse{
                false, "agent.stop", std::nullopt,
                "missing required field `targetAgent` for action `agent.stop`", std::nullopt}));
  // A stop after the end does nothing.
  auto handle = start();
  handle.stop();
  handle.stop();
}

// At the user's process limit there is no thread to watch with: the handle
// says so and why, and ends without waiting; a watcher started afterwards
// takes the request that was left. In a child allowed no thread (as root,
// first a user no other process runs as).
TEST_F(WatcherTest, WithoutAThreadNothingWatchesAndALaterStartTakesOver) {
  put("Alice/left.json", R"({"type":"agent.stop"})");
  const std::string said = domain::testing::answer_at_the_process_limit(61742, 0, [&] {
    diag::Capture capture(diag::Capture::Echo::kOff);
    std::string out;
    {
      auto handle = start();
      out = fmt::format("watching={}\n", handle.watching());
    }
    for (const auto& line : capture.diag_lines()) out += line + "\n";
    return out;
  });
  EXPECT_EQ(said, fmt::format("watching=false\n[orchestrator] no thread to watch the requests of "
                              "project={}: Resource temporarily unavailable\n",
                              project.id));
  {
    auto handle = start();
    EXPECT_TRUE(handle.watching());
    ASSERT_TRUE(events->await(1));
  }
  EXPECT_NE(response("Alice/left.json").find("missing required field `targetAgent`"),
            std::string::npos);
}

}  // namespace
}  // namespace kavo::infrastructure
