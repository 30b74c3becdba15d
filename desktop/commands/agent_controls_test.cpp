// An agent's controls over the window's own router and its four task
// threads, as the windowed mode builds them, with agent programs that
// behave as the real ones: the interrupt reaches the program, a chat turn
// holds no task thread and streams as it comes, one turn runs at a time,
// a stop ends the turn's program before it answers, and an agent started
// headless is re-attached rather than started twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>
#include <future>

#include "application/agent/lifecycle/current_terms_session.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/background.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/agent_inbox.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/input_mediator.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/work/background_task.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/eventually.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::agent_controls_test {
namespace {

using infrastructure::testing::eventually;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kTerminalProfile = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kClaudeProfile = "22222222-2222-4222-8222-333333333333";
constexpr std::string_view kCell = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kOtherCell = "bbbbbbbb-0000-4000-8000-000000000002";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gone, or dead and waiting to be reaped: it runs no more.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

// Its terms never change: the session of the start serves every turn.
class SameTerms final : public application::SessionRestarter {
 public:
  application::AppResult<application::LaunchTerms> terms_now() override { return {}; }
  application::AppResult<Restarted> restart(std::optional<std::string>) override {
    return std::unexpected(application::AppError::Internal{"not restarted"});
  }
};

struct AgentControls : CommandTest {
  AgentControls() {
    // The window's router: bodies run as tasks of a four-thread pool.
    router = std::make_unique<ipc::Router>(
        [this](std::function<void()> task) { asio::post(pool, std::move(task)); },
        [this] { return state; });
    register_workspace_commands(*router, shell, state);
    project = add_project("proj", std::string(kP));
  }
  ~AgentControls() override { pool.join(); }

  WindowDoor& door() { return *state->window_door; }

  // Invokes as the page does and hands the answer over when it comes.
  std::future<std::string> start(std::string_view command, std::string args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    ipc::Invocation inv{
        std::string(command), parsed ? std::move(*parsed) : json::Value(), "main",
        [this](std::uint64_t id) -> std::shared_ptr<ViewChannel> { return channel(id); },
        [answered](ipc::Answer a) { answered->set_value((a.ok ? "ok " : "err ") + a.json); }};
    EXPECT_TRUE(router->route(std::move(inv)));
    return answer;
  }
  static std::string answer_of(std::future<std::string>& f) {
    if (f.wait_for(60s) != std::future_status::ready) return "no answer";
    return f.get();
  }

  // An agent of the project's manifest on its profile.
  std::string create_agent(std::string name, std::string_view profile) {
    const std::string created =
        call("create_agent",
             fmt::format(R"({{"request":{{"projectId":"{}","name":"{}","profileId":"{}"}}}})", kP,
                         name, profile));
    EXPECT_TRUE(created.starts_with(R"(ok {"id":")")) << created;
    return created.substr(10, 36);
  }

  // A Claude Code session of the agent over `program`, working in a folder
  // of its own, registered as a launch registers it.
  struct Chat {
    std::string agent;
    std::string folder;
    std::shared_ptr<domain::AgentSession> session;
    std::string id() const { return session->id().to_string(); }
    std::string file(std::string_view name) const {
      return slurp(folder + "/" + std::string(name));
    }
    void touch(std::string_view name) const { std::ofstream(folder + "/" + std::string(name)); }
  };
  Chat chat(std::string program, domain::EnvPairs env = {}) {
    Chat c;
    c.agent = domain::AgentId::new_random().to_string();
    c.folder = dir.path() + "/chat-" + c.agent;
    std::filesystem::create_directories(c.folder);
    auto claude = std::make_unique<infrastructure::ClaudeSdkSession>(
        std::move(program), c.folder, std::nullopt, domain::SessionId::new_random(), std::nullopt,
        nullptr, std::move(env));
    c.session = std::make_shared<application::CurrentTermsSession>(
        std::move(claude), application::LaunchTerms{}, std::make_unique<SameTerms>());
    core->ports->structured_sessions->insert_in_project(
        project.id, c.session, id_of<domain::AgentId>(c.agent), domain::NodeId::new_random());
    return c;
  }
  static std::string fake_claude() { return std::string(KAVO_TESTDATA_DIR) + "/claude_chat.sh"; }

  std::string send_args(const Chat& c, std::string_view prompt, std::uint64_t ch) {
    return fmt::format(R"({{"sessionId":"{}","prompt":"{}","onReply":"__CHANNEL__:{}"}})", c.id(),
                       prompt, ch);
  }

  // An agent on the fake Claude Code started headless, as an ask starts
  // it: a structured session of the core's launch, in no cell.
  std::string headless_agent() {
    domain::AgentProfile p;
    p.id = id_of<domain::ProfileId>(kClaudeProfile);
    p.name = "claude";
    p.command = fake_claude();
    p.structured_adapter = domain::StructuredAdapter::Claude;
    p.context_injection.value = domain::ContextInjection::ConventionFile{"CLAUDE.md"};
    p.cwd_template = "{agentRunDir}";
    EXPECT_TRUE(core->ports->profile_store->save(p));
    const std::string agent = create_agent("Headless", kClaudeProfile);
    application::LaunchAgentInput headless;
    headless.project = project;
    headless.agent_id = id_of<domain::AgentId>(agent);
    headless.rows = 24;
    headless.cols = 80;
    headless.headless = true;
    const auto started = core->agents->structured_launch_agent->execute(headless);
    EXPECT_TRUE(started) << started.error().message();
    return agent;
  }

  asio::thread_pool pool{4};
  domain::Project project;
};

// The interrupt byte reaches the program of an agent launched in a
// terminal, with nothing bound by hand; once the program has ended an
// interrupt reaches nothing and says so.
TEST_F(AgentControls, InterruptReachesTheLaunchedTerminalAgent) {
  domain::AgentProfile p;
  p.id = id_of<domain::ProfileId>(kTerminalProfile);
  p.name = "keys";
  p.command = std::string(KAVO_TESTDATA_DIR) + "/keys_agent.sh";
  p.context_injection.value = domain::ContextInjection::ConventionFile{"AGENTS.md"};
  p.cwd_template = "{agentRunDir}";
  ASSERT_TRUE(core->ports->profile_store->save(p));
  const std::string agent = create_agent("Keys", kTerminalProfile);
  auto launched = start("launch_agent",
                        fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","rows":24,)"
                                    R"("cols":80,"nodeId":"{}"}},"onOutput":"__CHANNEL__:1"}})",
                                    kP, agent, kCell));
  const std::string answer = answer_of(launched);
  ASSERT_TRUE(answer.starts_with(R"(ok {"sessionId":")")) << answer;
  const std::string session = answer.substr(17, 36);
  ASSERT_TRUE(channel(1)->wait_for_bytes("keys-agent ready"));

  const std::string request =
      fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kP, agent);
  auto interrupted = start("interrupt_agent", request);
  EXPECT_EQ(answer_of(interrupted), "ok null");
  EXPECT_TRUE(channel(1)->wait_for_bytes("key:1b"));

  auto closed = start("close_terminal", fmt::format(R"({{"sessionId":"{}"}})", session));
  EXPECT_TRUE(answer_of(closed).starts_with("ok"));
  auto again = start("interrupt_agent", request);
  EXPECT_EQ(answer_of(again),
            err("NOT_FOUND", fmt::format("not found: running terminal for agent {}", agent)));
}

// Four chat turns that last hold none of the window's four task threads:
// each send answers at once, the projects are listed meanwhile, and each
// turn's text reaches its view before the turn ends.
TEST_F(AgentControls, LongChatTurnsLeaveTheTaskThreadsFree) {
  std::vector<Chat> chats;
  for (int i = 0; i < 4; ++i) chats.push_back(chat(fake_claude()));
  for (std::size_t i = 0; i < chats.size(); ++i) {
    auto sent = start("agent_send", send_args(chats[i], "go", 10 + i));
    EXPECT_EQ(answer_of(sent), "ok null") << i;
  }
  auto listed = start("list_projects", "{}");
  EXPECT_TRUE(answer_of(listed).starts_with("ok [")) << "the task threads are held";
  for (std::size_t i = 0; i < chats.size(); ++i) {
    ASSERT_TRUE(channel(10 + i)->wait_for_count(1)) << i;
    EXPECT_EQ(channel(10 + i)->messages().front(), R"({"kind":"textDelta","text":"started"})");
    EXPECT_TRUE(chats[i].file("release").empty());
  }
  for (const Chat& c : chats) c.touch("release");
  for (std::size_t i = 0; i < chats.size(); ++i) {
    ASSERT_TRUE(channel(10 + i)->wait_for_count(2)) << i;
    EXPECT_EQ(channel(10 + i)->messages(),
              (std::vector<std::string>{R"({"kind":"textDelta","text":"started"})",
                                        R"({"kind":"final","content":"done"})"}));
  }
}

// A second send while a turn runs is refused and leaves that turn's view
// attached; once the turn has ended the session takes the next one.
TEST_F(AgentControls, OneTurnAtATimePerSession) {
  const Chat c = chat(fake_claude());
  auto first = start("agent_send", send_args(c, "first", 1));
  EXPECT_EQ(answer_of(first), "ok null");
  ASSERT_TRUE(channel(1)->wait_for_count(1));
  auto second = start("agent_send", send_args(c, "second", 2));
  EXPECT_EQ(answer_of(second),
            err("INVALID", fmt::format("invalid input: la session {} répond encore au message "
                                       "précédent : attendez sa réponse avant d'en envoyer un "
                                       "autre",
                                       c.id())));
  EXPECT_EQ(c.file("prompt"), "first");
  c.touch("release");
  ASSERT_TRUE(channel(1)->wait_for_count(2));
  EXPECT_EQ(channel(1)->messages().back(), R"({"kind":"final","content":"done"})");
  EXPECT_TRUE(channel(2)->messages().empty());

  ASSERT_TRUE(eventually([&] { return door().chat_pumps.running() == 0; }));
  auto third = start("agent_send", send_args(c, "third", 3));
  EXPECT_EQ(answer_of(third), "ok null");
  ASSERT_TRUE(channel(3)->wait_for_count(2));
  EXPECT_EQ(c.file("prompt"), "third");
}

// Stop ends the running turn: its program and the child it started are
// gone by the time the stop answers, and the view is told.
TEST_F(AgentControls, StopEndsTheTurnsProgramBeforeItAnswers) {
  const Chat c = chat(fake_claude());
  c.touch("hang");
  auto sent = start("agent_send", send_args(c, "work", 1));
  EXPECT_EQ(answer_of(sent), "ok null");
  ASSERT_TRUE(eventually([&] { return !c.file("child").empty(); }));
  const pid_t program = std::stoi(c.file("pid"));
  const pid_t child = std::stoi(c.file("child"));
  ASSERT_FALSE(process_gone(program));

  auto stopped =
      start("stop_live_agent",
            fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kP, c.agent));
  EXPECT_EQ(answer_of(stopped),
            fmt::format(R"(ok {{"agentId":"{}","sessionId":"{}","kind":"structured"}})", c.agent,
                        c.id()));
  EXPECT_TRUE(process_gone(program));
  EXPECT_TRUE(process_gone(child));
  ASSERT_TRUE(channel(1)->wait_for_count(2));
  EXPECT_EQ(
      channel(1)->messages().back(),
      R"({"kind":"error","message":"agent session io failed: turn cancelled before its end"})");
  EXPECT_EQ(call("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kP)), "ok []");
}

// A prompt that begins with "-" is the prompt, not an option: the program
// answers it (the fake reads options as Claude Code does).
TEST_F(AgentControls, APromptThatLooksLikeAnOptionIsSentAsThePrompt) {
  const Chat c = chat(fake_claude());
  c.touch("release");
  auto sent = start("agent_send", send_args(c, "-h", 1));
  EXPECT_EQ(answer_of(sent), "ok null");
  ASSERT_TRUE(channel(1)->wait_for_count(2));
  EXPECT_EQ(channel(1)->messages().back(), R"({"kind":"final","content":"done"})");
  EXPECT_EQ(c.file("prompt"), "-h");
}

// The real Claude Code, given "-h" as a message, answers it as a prompt:
// without an account its refusal comes back, not its help text.
TEST_F(AgentControls, TheRealClaudeCodeTakesADashPromptAsAPrompt) {
  const auto claude = infrastructure::testing::real_agent_cli("claude");
  if (!claude) GTEST_SKIP() << infrastructure::testing::agent_clis_missing_reason();
  const std::string home = dir.path() + "/claude-home";
  std::filesystem::create_directories(home);
  const Chat c = chat(*claude, {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}});
  auto sent = start("agent_send", send_args(c, "-h", 1));
  EXPECT_EQ(answer_of(sent), "ok null");
  ASSERT_TRUE(channel(1)->wait_for_count(1));
  ASSERT_TRUE(eventually([&] { return door().chat_pumps.running() == 0; }, 5min));
  const std::string last = channel(1)->messages().back();
  EXPECT_TRUE(last.starts_with(R"({"kind":"error","message":")")) << last;
  EXPECT_EQ(last.find("decode"), std::string::npos) << last;
  EXPECT_EQ(last.find("Usage"), std::string::npos) << last;
}

// An agent that runs headless (an ask started it) is re-attached where its
// cell is opened, not started a second time; another cell is refused.
TEST_F(AgentControls, AHeadlessAgentIsReattachedWhenItsCellOpens) {
  const std::string agent = headless_agent();
  const auto live = core->ports->structured_sessions->session_id_for_agent_in_project(
      project.id, id_of<domain::AgentId>(agent));
  ASSERT_TRUE(live);
  const std::string session = live->to_string();

  const auto open = [&](std::string_view cell, std::uint64_t ch) {
    auto opened = start("launch_agent",
                        fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","rows":24,)"
                                    R"("cols":80,"nodeId":"{}"}},"onOutput":"__CHANNEL__:{}"}})",
                                    kP, agent, cell, ch));
    return answer_of(opened);
  };
  const std::string opened = open(kCell, 1);
  EXPECT_TRUE(opened.starts_with(fmt::format(R"(ok {{"sessionId":"{}",)", session))) << opened;
  EXPECT_TRUE(opened.ends_with(R"("cellKind":"chat"})")) << opened;
  EXPECT_TRUE(core->ports->terminal_sessions->agent_entries().empty());
  EXPECT_EQ(call("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kP)),
            fmt::format(R"(ok [{{"agentId":"{}","nodeId":"{}","sessionId":"{}",)"
                        R"("kind":"structured"}}])",
                        agent, kCell, session));
  // Opened again where it runs: the same session.
  EXPECT_EQ(open(kCell, 2), opened);
  EXPECT_EQ(open(kOtherCell, 3),
            err("AGENT_ALREADY_RUNNING",
                fmt::format("agent {} is already running in cell {}", agent, kCell)));
  EXPECT_TRUE(core->ports->terminal_sessions->agent_entries().empty());
}

// The session of a launch, confined as launches confine it, ends its
// turn's program when its agent is stopped.
TEST_F(AgentControls, StoppingAHeadlessAgentEndsItsTurnsProgram) {
  const std::string agent = headless_agent();
  const auto session = core->ports->structured_sessions->session_id_for_agent_in_project(
      project.id, id_of<domain::AgentId>(agent));
  ASSERT_TRUE(session);
  const std::string run = fmt::format("{}/.kavoi/run/{}", project.root.text(), agent);
  std::ofstream(run + "/hang");
  auto sent = start("agent_send",
                    fmt::format(R"({{"sessionId":"{}","prompt":"work","onReply":"__CHANNEL__:1"}})",
                                session->to_string()));
  EXPECT_EQ(answer_of(sent), "ok null");
  ASSERT_TRUE(eventually([&] { return !slurp(run + "/child").empty(); }))
      << (channel(1)->messages().empty() ? "" : channel(1)->messages().back());
  const pid_t program = std::stoi(slurp(run + "/pid"));
  const pid_t child = std::stoi(slurp(run + "/child"));

  auto stopped =
      start("stop_live_agent",
            fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}"}}}})", kP, agent));
  EXPECT_TRUE(answer_of(stopped).starts_with("ok"));
  EXPECT_TRUE(process_gone(program));
  EXPECT_TRUE(process_gone(child));
}

// A task started "record only" wakes nobody: with its owner busy, only
// the completion of a task that is to wake it waits in the owner's inbox.
TEST_F(AgentControls, ARecordOnlyTaskWakesNobody) {
  const std::string owner = domain::AgentId::new_random().to_string();
  const domain::RuntimeAgentKey key{project.id, id_of<domain::AgentId>(owner)};
  auto busy = core->ports->inbox->enqueue_silent(
      key, domain::Ticket::create(domain::TicketId::new_random(), "test", "busy"));
  const auto spawn = [&](bool record_only) {
    auto spawned =
        start("spawn_background_command",
              fmt::format(R"({{"request":{{"projectId":"{}","ownerAgentId":"{}","label":"build",)"
                          R"("command":"/bin/true","cwd":"{}","recordOnly":{}}}}})",
                          kP, owner, project.root.text(), record_only));
    const std::string answer = answer_of(spawned);
    auto task = json::parse(std::string_view(answer).substr(3));
    EXPECT_TRUE(task && task->find("taskId")) << answer;
    return task && task->find("taskId") ? std::string(task->find("taskId")->as_string())
                                        : std::string();
  };
  const auto stored = [&](const std::string& id) {
    auto t = core->background->background_tasks->get(id_of<domain::TaskId>(id));
    return t && *t ? std::optional<domain::BackgroundTask>(**t) : std::nullopt;
  };

  const std::string recorded = spawn(true);
  ASSERT_TRUE(eventually([&] {
    auto t = stored(recorded);
    return t && domain::is_terminal(t->state);
  }));
  const std::string waking = spawn(false);
  ASSERT_TRUE(eventually([&] { return !core->ports->inbox->snapshot(key).items.empty(); }));
  const auto items = core->ports->inbox->snapshot(key).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].reference, waking);
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::agent_controls_test
