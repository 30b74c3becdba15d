#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "application/conversation/rotate.hpp"
#include "application/orchestrator/service.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/providers.hpp"
#include "backend/core/resume.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "diag/capture.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/ports/provider_session_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/store/permission.hpp"
#include "infrastructure/testing/eventually.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::launch_test {
namespace {

using infrastructure::testing::eventually;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kProfile = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kOther = "22222222-2222-4222-8222-333333333333";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";
constexpr std::string_view kNode = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kBanner = "terminal-agent ready";

std::string bytes_json(std::string_view text) {
  return json::write_compact(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::size_t occurrences(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// An agent CLI in a terminal (a script of testdata/) that prints its banner
// at once and reports a rate limit with a reset time when asked.
domain::AgentProfile terminal_profile(std::string_view id, std::string name) {
  domain::AgentProfile p;
  p.id = id_of<domain::ProfileId>(id);
  p.name = std::move(name);
  p.command = std::string(KAVO_TESTDATA_DIR) + "/terminal_agent.sh";
  p.context_injection.value = domain::ContextInjection::ConventionFile{"AGENTS.md"};
  p.cwd_template = "{agentRunDir}";
  p.rate_limit_pattern = domain::RateLimitPattern{R"(LIMIT REACHED reset=(\d+))", "1", "unix_ms"};
  return p;
}

struct LaunchCommands : CommandTest {
  LaunchCommands() {
    project = add_project("proj", std::string(kP));
    EXPECT_TRUE(core->ports->profile_store->save(terminal_profile(kProfile, "terminal")));
    EXPECT_TRUE(core->ports->profile_store->save(terminal_profile(kOther, "other")));
    agent_json =
        call("create_agent",
             fmt::format(R"({{"request":{{"projectId":"{}","name":"Dev","profileId":"{}"}}}})", kP,
                         kProfile));
    EXPECT_TRUE(agent_json.starts_with(R"(ok {"id":")")) << agent_json;
    agent = agent_json.substr(10, 36);
    agent_json = agent_json.substr(3);
    (void)take_events();
  }

  std::string launch(std::uint64_t ch, std::string extra = {}) {
    return call(
        "launch_agent",
        fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","rows":24,"cols":80{}}},)"
                    R"("onOutput":"__CHANNEL__:{}"}})",
                    kP, agent, extra, ch));
  }
  // The answer of a new terminal session of the agent; its session id.
  std::string launch_new(std::uint64_t ch, std::string extra = {}) {
    const std::string answer = launch(ch, std::move(extra));
    const std::string session = answer.size() > 53 ? answer.substr(17, 36) : std::string();
    EXPECT_EQ(answer, fmt::format(R"(ok {{"sessionId":"{}","cwd":"{}","rows":24,"cols":80,)"
                                  R"("cellKind":"pty"}})",
                                  session, run_dir()));
    return session;
  }
  std::string run_dir() const {
    return fmt::format("{}/.kavoi/run/{}", project.root.text(), agent);
  }
  std::string write(std::string_view session, std::string_view text) {
    return call("write_terminal", fmt::format(R"({{"request":{{"sessionId":"{}","data":{}}}}})",
                                              session, bytes_json(text)));
  }
  std::string live() {
    return call("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kP));
  }
  std::string live_row(std::string_view node, std::string_view session) {
    return fmt::format(R"(ok [{{"agentId":"{}","nodeId":"{}","sessionId":"{}","kind":"pty"}}])",
                       agent, node, session);
  }
  // The cell the registry gives the agent's session.
  std::string node_of_agent() {
    auto node = core->ports->terminal_sessions->node_for_agent_in_project(
        project.id, id_of<domain::AgentId>(agent));
    return node ? node->to_string() : std::string();
  }
  std::string launched_event(std::string_view session) {
    return fmt::format(R"({{"type":"agentLaunched","agentId":"{}","sessionId":"{}"}})", agent,
                       session);
  }

  domain::Project project;
  std::string agent;
  std::string agent_json;
};

// Refused launches start, record and publish nothing.
TEST_F(LaunchCommands, RefusalsLaunchNothing) {
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"project id not a UUID",
       fmt::format(R"({{"projectId":"p 1","agentId":"{}","rows":24,"cols":80}})", agent),
       err("INVALID", "invalid project id: p 1")},
      {"unknown project",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","rows":24,"cols":80}})", kUnknown, agent),
       err("NOT_FOUND", "not found: store item")},
      {"agent id not a UUID",
       fmt::format(R"({{"projectId":"{}","agentId":"dev","rows":24,"cols":80}})", kP),
       err("INVALID", "invalid agent id: dev")},
      {"node id not a UUID",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","rows":24,"cols":80,"nodeId":"n1"}})", kP,
                   agent),
       err("INVALID", "invalid node id: n1")},
      {"agent not in the manifest",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","rows":24,"cols":80}})", kP, kUnknown),
       err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {"zero size",
       fmt::format(R"({{"projectId":"{}","agentId":"{}","rows":0,"cols":80}})", kP, agent),
       err("INVALID", "invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=80")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("launch_agent",
                   fmt::format(R"({{"request":{},"onOutput":"__CHANNEL__:1"}})", c.request)),
              c.answer);
  }
  EXPECT_TRUE(channel(1)->messages().empty());
  EXPECT_TRUE(core->ports->terminal_sessions->handles().empty());
  EXPECT_FALSE(core->orchestrator->resume_map->get(project.id, id_of<domain::AgentId>(agent)));
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// What the agent printed, before or after the page listened, arrives
// once; typed lines reach it; the launch is remembered for a resume.
TEST_F(LaunchCommands, EarlyOutputArrivesOnceAndTypingReachesTheAgent) {
  const std::string session = launch_new(1);
  EXPECT_EQ(take_events(), std::vector<std::string>{launched_event(session)});
  EXPECT_EQ(write(session, "one\n"), "ok null");
  ASSERT_TRUE(channel(1)->wait_for_bytes("echo:one"));
  EXPECT_EQ(occurrences(channel(1)->bytes(), kBanner), 1u);

  const auto remembered =
      core->orchestrator->resume_map->get(project.id, id_of<domain::AgentId>(agent));
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->project, project);
  EXPECT_EQ(remembered->rows, 24);
  EXPECT_EQ(remembered->cols, 80);
  EXPECT_EQ(live(), live_row(node_of_agent(), session));
}

// A launch into the agent's own cell hands its session to the new page,
// scrollback first; the earlier page gets nothing more. Another cell is
// refused.
TEST_F(LaunchCommands, RelaunchInItsCellReattaches) {
  const std::string session = launch_new(1);
  ASSERT_TRUE(channel(1)->wait_for_bytes(kBanner));
  const std::string node = node_of_agent();
  (void)take_events();
  EXPECT_EQ(
      launch(2, fmt::format(R"(,"nodeId":"{}","conversationId":"not-a-uuid")", node)),
      fmt::format(R"(ok {{"sessionId":"{}","cwd":"{}","rows":24,"cols":80,"cellKind":"pty"}})",
                  session, run_dir()));
  EXPECT_EQ(write(session, "two\n"), "ok null");
  ASSERT_TRUE(channel(2)->wait_for_bytes("echo:two"));
  const auto second = channel(2)->messages();
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second.front().find(bytes_json(kBanner).substr(0, 20)), std::string::npos);
  EXPECT_EQ(occurrences(channel(2)->bytes(), kBanner), 1u);
  EXPECT_EQ(channel(1)->bytes().find("echo:two"), std::string::npos);

  EXPECT_EQ(call("launch_agent",
                 fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","rows":50,"cols":90,)"
                             R"("nodeId":"{}"}},"onOutput":"__CHANNEL__:3"}})",
                             kP, agent, kNode)),
            err("AGENT_ALREADY_RUNNING",
                fmt::format("agent {} is already running in cell {}", agent, node)));
  EXPECT_TRUE(channel(3)->messages().empty());
  // The refused launch is not remembered for a resume.
  const auto remembered =
      core->orchestrator->resume_map->get(project.id, id_of<domain::AgentId>(agent));
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->rows, 24);
  // A re-attach starts no session.
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_EQ(core->ports->terminal_sessions->handles().size(), 1u);
}

// An agent whose program has exited is no longer live: it leaves the live
// list, its exit is announced with its code, and a launch into its cell
// starts its program anew instead of re-attaching the ended session.
TEST_F(LaunchCommands, AnAgentWhoseProgramExitedIsEndedAndLaunchesAnew) {
  const std::string session = launch_new(1);
  ASSERT_TRUE(channel(1)->wait_for_bytes(kBanner));
  const std::string node = node_of_agent();
  (void)take_events();
  // End of input: the program leaves its loop and exits with status 0.
  EXPECT_EQ(write(session, "\x04"), "ok null");
  EXPECT_TRUE(eventually([&] { return live() == "ok []"; })) << live();
  const std::string exited =
      fmt::format(R"({{"type":"agentExited","agentId":"{}","code":0,"sessionId":"{}"}})", agent,
                  session);
  EXPECT_EQ(take_events(), std::vector<std::string>{exited});

  const std::string again = launch_new(2, fmt::format(R"(,"nodeId":"{}")", node));
  EXPECT_NE(again, session);
  ASSERT_TRUE(channel(2)->wait_for_bytes(kBanner));
  EXPECT_EQ(live(), live_row(node, again));
  EXPECT_EQ(take_events(), std::vector<std::string>{launched_event(again)});

  // A stop is an exit too.
  EXPECT_EQ(call("stop_live_agent", fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})",
                                                kP, agent)),
            fmt::format(R"(ok {{"agentId":"{}","sessionId":"{}","kind":"pty"}})", agent, again));
  const auto stopped = take_events();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(stopped[0].starts_with(
      fmt::format(R"({{"type":"agentExited","agentId":"{}","code":)", agent)))
      << stopped[0];
  EXPECT_TRUE(stopped[0].ends_with(fmt::format(R"("sessionId":"{}"}})", again))) << stopped[0];
}

// A confined agent program that stops at its start because its
// confinement refused it a file says, in its exit's announcement and in the
// log, the grant it missed; one that ends otherwise, or unconfined, says
// nothing of the kind.
TEST_F(LaunchCommands, AConfinedProgramThatStopsAtItsStartNamesTheGrantItMissed) {
  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  const std::string outside = dir.path() + "/outside-state";
  const std::string granted = project.root.text() + "/src/state";
  std::filesystem::create_directories(project.root.text() + "/src");
  domain::PermissionSet writes_src;
  domain::PermissionRule rule{domain::Capability::Write, domain::Effect::Allow, {}, {}};
  rule.paths.push_back(domain::Glob{"src/**"});
  writes_src.rules.push_back(rule);
  const struct {
    const char* name;
    std::optional<domain::PermissionSet> permissions;
    std::string target;
    std::optional<std::string> reason;
  } cases[] = {
      {"confined, its state outside its grants", writes_src, outside,
       "stopped at its start: its confinement does not let it write " + outside +
           " (not granted)"},
      {"confined, its state in a granted folder", writes_src, granted, std::nullopt},
      {"unconfined", std::nullopt, outside, std::nullopt},
  };
  infrastructure::store::permission::FsPermissionStore permissions(
      std::make_shared<infrastructure::LocalFileSystem>());
  std::uint64_t ch = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(c.target);
    domain::AgentProfile profile = terminal_profile(kProfile, "terminal");
    profile.command = std::string(KAVO_TESTDATA_DIR) + "/state_writing_agent.sh";
    profile.args = {c.target};
    ASSERT_TRUE(core->ports->profile_store->save(profile));
    domain::ProjectPermissions doc;
    doc.set_agent_permissions(id_of<domain::AgentId>(agent), c.permissions);
    ASSERT_TRUE(permissions.save_permissions(project, doc));

    diag::Capture capture(diag::Capture::Echo::kOff);
    const std::string session = launch_new(ch++);
    EXPECT_TRUE(eventually([&] { return live() == "ok []"; })) << live();
    std::string exited =
        fmt::format(R"({{"type":"agentExited","agentId":"{}","code":1,"sessionId":"{}")", agent,
                    session);
    if (c.reason) exited += fmt::format(R"(,"reason":"{}")", *c.reason);
    // Its exit is announced once its reason is known, which may be after
    // it has left the live list.
    std::vector<std::string> events;
    EXPECT_TRUE(eventually([&] {
      for (std::string& e : take_events()) events.push_back(std::move(e));
      return events.size() >= 2;
    }));
    EXPECT_EQ(events, (std::vector<std::string>{launched_event(session), exited + "}"}));
    std::vector<std::string> stops;
    for (const std::string& line : capture.diag_lines())
      if (line.find("stopped at its start") != std::string::npos) stops.push_back(line);
    EXPECT_EQ(stops, c.reason ? std::vector<std::string>{fmt::format("[launch] agent {} {}", agent,
                                                                     *c.reason)}
                              : std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::exists(c.target), !c.reason);
  }
}

// A launch that continues a conversation rotates its log in the
// background once the log is past its limits and a hand-off covers it.
TEST_F(LaunchCommands, LaunchRotatesTheConversationLog) {
  const auto conversation = id_of<domain::ConversationId>("c0c0c0c0-0000-4000-8000-000000000001");
  backend::core::AppConversationLogProvider logs;
  auto log = logs.conversation_log_for(project.root.text());
  std::optional<domain::TurnId> covered;
  for (std::uint64_t i = 0; i < application::kRotateTurnLimit + 1; ++i) {
    const auto id = domain::TurnId::new_random();
    if (i == 100) covered = id;
    ASSERT_TRUE(log->append(
        conversation, {id, conversation, i, domain::HumanInput{}, domain::TurnRole::Prompt, "t"}));
  }
  backend::core::AppHandoffProvider handoffs;
  ASSERT_TRUE(handoffs.handoff_store_for(project.root.text())
                  ->save(conversation, {"summary", std::nullopt, *covered}));
  const std::string folder =
      fmt::format("{}/.kavoi/conversations/{}", project.root.text(), conversation);
  auto segments = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("log.") && name != "log.jsonl") ++n;
    }
    return n;
  };
  ASSERT_EQ(segments(), 0u);
  (void)launch_new(1, fmt::format(R"(,"conversationId":"{}")", conversation));
  EXPECT_TRUE(eventually([&] { return segments() == 1; }));
}

// The agent pump tests each chunk for the profile's rate-limit pattern and
// reports a hit to the session-limit service before forwarding it.
TEST_F(LaunchCommands, RateLimitNoticeIsReported) {
  const std::string session = launch_new(1);
  (void)take_events();
  EXPECT_EQ(write(session, "limit\n"), "ok null");
  ASSERT_TRUE(channel(1)->wait_for_bytes("LIMIT REACHED reset=4102444800000"));
  EXPECT_EQ(
      take_events(),
      (std::vector<std::string>{
          fmt::format(R"({{"type":"agentRateLimited","agentId":"{}","resetsAtMs":4102444800000}})",
                      agent),
          fmt::format(
              R"({{"type":"agentResumeScheduled","agentId":"{}","fireAtMs":4102444800000}})",
              agent)}));
  EXPECT_EQ(core->orchestrator->session_limits->armed(), 1u);
}

// Moving a running agent to another cell, then stopping it.
TEST_F(LaunchCommands, AttachThenStop) {
  const std::string session = launch_new(1);
  const std::string pid = fmt::format(R"("projectId":"{}")", kP);
  struct Case {
    std::string command;
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"attach_live_agent", fmt::format(R"({},"agentId":"{}","nodeId":"n")", pid, agent),
       err("INVALID", "invalid node id: n")},
      {"attach_live_agent",
       fmt::format(R"("projectId":"x","agentId":"{}","nodeId":"{}")", agent, kNode),
       err("INVALID", "invalid project id: x")},
      {"attach_live_agent", fmt::format(R"({},"agentId":"{}","nodeId":"{}")", pid, kUnknown, kNode),
       err("NOT_FOUND", fmt::format("not found: running session for agent {}", kUnknown))},
      {"attach_live_agent", fmt::format(R"({},"agentId":"{}","nodeId":"{}")", pid, agent, kNode),
       fmt::format(R"(ok {{"agentId":"{}","nodeId":"{}","sessionId":"{}","kind":"pty"}})", agent,
                   kNode, session)},
      {"stop_live_agent", fmt::format(R"({},"agentId":"a")", pid),
       err("INVALID", "invalid agent id: a")},
      {"stop_live_agent", fmt::format(R"({},"agentId":"{}")", pid, kUnknown),
       err("NOT_FOUND", fmt::format("not found: running session for agent {}", kUnknown))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.request);
    EXPECT_EQ(call(c.command, fmt::format(R"({{"request":{{{}}}}})", c.request)), c.answer);
  }
  EXPECT_EQ(live(), live_row(kNode, session));

  const std::string stop = fmt::format(R"({{"request":{{{},"agentId":"{}"}}}})", pid, agent);
  EXPECT_EQ(call("stop_live_agent", stop),
            fmt::format(R"(ok {{"agentId":"{}","sessionId":"{}","kind":"pty"}})", agent, session));
  EXPECT_EQ(live(), "ok []");
  EXPECT_TRUE(core->ports->terminal_sessions->handles().empty());
  // The stopped terminal's pump ends and leaves no registration.
  EXPECT_TRUE(eventually([&] { return state->window_door->pumps.running() == 0; }));
  EXPECT_FALSE(
      state->pty_bridge->try_send_output(id_of<domain::SessionId>(session), "x").delivered());
  EXPECT_EQ(call("stop_live_agent", stop),
            err("NOT_FOUND", fmt::format("not found: running session for agent {}", agent)));
  EXPECT_EQ(write(session, "late\n"),
            err("NOT_FOUND", fmt::format("not found: terminal session {}", session)));
}

// Stopping an agent first stops the agents it waits on; one of them not
// running changes nothing in the answer.
TEST_F(LaunchCommands, StopTakesTheAgentsItWaitsOnFirst) {
  const std::string lead_session = launch_new(1);
  auto create = [&](std::string_view name) {
    const std::string made =
        call("create_agent",
             fmt::format(R"({{"request":{{"projectId":"{}","name":"{}","profileId":"{}"}}}})", kP,
                         name, kProfile));
    EXPECT_TRUE(made.starts_with(R"(ok {"id":")")) << made;
    return made.substr(10, 36);
  };
  const std::string helper = create("Helper");
  const std::string idle = create("Idle");
  const std::string helper_answer =
      call("launch_agent",
           fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","rows":24,"cols":80}},)"
                       R"("onOutput":"__CHANNEL__:2"}})",
                       kP, helper));
  ASSERT_TRUE(helper_answer.starts_with(R"(ok {"sessionId":")")) << helper_answer;
  auto waits_on_helper = core->orchestrator->orchestrator->try_add_wait_edge(
      id_of<domain::AgentId>(agent), id_of<domain::AgentId>(helper));
  auto waits_on_idle = core->orchestrator->orchestrator->try_add_wait_edge(
      id_of<domain::AgentId>(agent), id_of<domain::AgentId>(idle));
  ASSERT_TRUE(waits_on_helper && waits_on_idle);
  EXPECT_EQ(core->ports->terminal_sessions->handles().size(), 2u);

  EXPECT_EQ(
      call("stop_live_agent",
           fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kP, agent)),
      fmt::format(R"(ok {{"agentId":"{}","sessionId":"{}","kind":"pty"}})", agent, lead_session));
  EXPECT_EQ(live(), "ok []");
  EXPECT_TRUE(core->ports->terminal_sessions->handles().empty());
}

// A profile change of an idle agent only rewrites it; of a running agent
// it also replaces the session, announcing the end of the one it stops,
// and starts the new one as the window's launch does (its size kept for
// a resume after a session limit).
TEST_F(LaunchCommands, ChangeProfile) {
  auto change = [&](std::string_view agent_id, std::string_view profile) {
    return call("change_agent_profile",
                fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","profileId":"{}",)"
                            R"("rows":30,"cols":100}}}})",
                            kP, agent_id, profile));
  };
  auto with_profile = [&](std::string_view profile) {
    std::string out = agent_json;
    const std::string from = fmt::format(R"("profileId":"{}")", kProfile);
    out.replace(out.find(from), from.size(), fmt::format(R"("profileId":"{}")", profile));
    return out;
  };
  EXPECT_EQ(change("a", kOther), err("INVALID", "invalid agent id: a"));
  EXPECT_EQ(change(agent, "p"), err("INVALID", "invalid profile id: p"));
  EXPECT_EQ(change(kUnknown, kOther),
            err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown)));
  EXPECT_EQ(change(agent, kUnknown),
            err("NOT_FOUND", fmt::format("not found: profile {}", kUnknown)));
  EXPECT_EQ(change(agent, kOther), fmt::format(R"(ok {{"agent":{}}})", with_profile(kOther)));
  EXPECT_EQ(live(), "ok []");

  const std::string session = launch_new(1);
  const std::string node = node_of_agent();
  (void)take_events();
  const std::string answer = change(agent, kProfile);
  const std::string prefix =
      fmt::format(R"(ok {{"agent":{},"relaunchedSession":{{"sessionId":")", with_profile(kProfile));
  ASSERT_TRUE(answer.starts_with(prefix)) << answer;
  const std::string relaunched = answer.substr(prefix.size(), 36);
  EXPECT_NE(relaunched, session);
  EXPECT_EQ(answer,
            prefix + fmt::format(R"({}","cwd":"{}","rows":30,"cols":100,"cellKind":"pty"}}}})",
                                 relaunched, run_dir()));
  EXPECT_EQ(live(), live_row(node, relaunched));
  EXPECT_EQ(core->ports->terminal_sessions->handles().size(), 1u);
  const std::vector<std::string> events = take_events();
  const auto exited = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.find(R"("type":"agentExited")") != std::string::npos;
  });
  ASSERT_NE(exited, events.end()) << fmt::format("{}", fmt::join(events, "\n"));
  EXPECT_NE(exited->find(fmt::format(R"("sessionId":"{}")", session)), std::string::npos)
      << *exited;
  const auto remembered = core->orchestrator->resume_map->get(project.id, id_of<domain::AgentId>(agent));
  ASSERT_TRUE(remembered);
  EXPECT_EQ(std::pair(remembered->rows, remembered->cols), (std::pair<std::uint16_t, std::uint16_t>(30, 100)));
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::launch_test
