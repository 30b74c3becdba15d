#include "infrastructure/session/process.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "base/lossy_utf8.hpp"
#include "diag/capture.hpp"
#include "domain/testing/process_limit.hpp"
#include "domain/validation.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/process_family.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/session.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using domain::AgentSessionError;
using testing::FakeRun;

SpawnLine sh(std::string script, std::string cwd = "") {
  SpawnLine line;
  line.program = "/bin/sh";
  line.args = {"-c", std::move(script)};
  line.cwd = std::move(cwd);
  return line;
}

std::string error_of(const Result<std::vector<std::string>, AgentSessionError>& r) {
  return r ? "ok" : r.error().message();
}

// Every child of ours now was already there before: the call left none,
// running or unreaped.
// A turn's grandchildren, killed with it, may be adopted by this process
// (a subreaper) and end a moment after the turn returns: those are reaped
// as the window reaps them, and only then are the children compared.
bool no_child_left(const std::set<pid_t>& before) {
  for (int i = 0; i < 500; ++i) {
    reap_adopted_orphans();
    if (std::ranges::includes(before, testing::own_children())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RunTurn, SplitsOutputIntoLines) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing printed", "exit 0", {}},
      {"crlf, empty middle line, last line without newline",
       "printf 'a\\r\\n\\nb\\r\\nc'",
       {"a", "", "b", "c"}},
      {"a failure status keeps the lines", "echo one; exit 3", {"one"}},
      {"only one carriage return is removed", "printf 'x\\r\\r\\n'", {"x\r"}},
      {"UTF-8 split across writes", "printf '\\303'; sleep 0.05; printf '\\251\\n'", {"\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    auto lines = run_turn(sh(c.script), std::nullopt, nullptr);
    ASSERT_TRUE(lines) << c.name << ": " << lines.error().message();
    EXPECT_EQ(*lines, c.lines) << c.name;
  }
}

// A turn's child is known to the agent-process registry while it runs: it
// prints its id, then waits on a pipe until the test has looked it up. A
// child given up on is unregistered before it is killed.
TEST(RunChild, RegistersTheChildWhileItRuns) {
  struct Case {
    std::string name;
    std::string script;
    bool ok;
  } cases[] = {
      {"a turn that ends", "echo $$; read go < \"$0\"", true},
      {"a turn given up on", "echo $$; read go < \"$0\"; printf '\\377\\n'; sleep 60", false},
  };
  for (const Case& c : cases) {
    const auto before = testing::own_children();
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string fifo = dir / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto registry = std::make_shared<ProcAgentProcessRegistry>();
    const domain::AgentProcess owner{domain::ProjectId::new_random(), "agent-1"};
    SpawnLine line = sh(c.script);
    line.args.push_back(fifo);
    line.registration = ChildRegistration{registry, owner};
    std::int32_t pid = 0;
    std::optional<domain::AgentProcess> while_running;
    ChildOptions options;
    options.on_line = [&](const std::string& l) {
      if (pid != 0) return;
      std::from_chars(l.data(), l.data() + l.size(), pid);
      while_running = registry->find(pid);
      std::ofstream(fifo) << "go\n";
    };
    const auto run = run_child(line, options, nullptr);
    EXPECT_EQ(run.has_value(), c.ok);
    ASSERT_NE(pid, 0);
    EXPECT_EQ(while_running, owner);
    EXPECT_EQ(registry->find(pid), std::nullopt);
    EXPECT_TRUE(no_child_left(before));
  }
}

// What a turn's program leaves running ends with the turn: a stray in a
// session of its own would otherwise hold the output open for its whole
// life, and the turn with it.
TEST(RunTurn, EndsWithItsProgramAndWhatItLeftRunning) {
  const std::string stray = std::to_string(700000 + ::getpid() % 1000);
  struct Case {
    std::string name;
    std::string script;
  } cases[] = {
      {"a stray in a session of its own", "setsid sleep " + stray + " & echo done"},
      {"a stray that ignores TERM", "(trap '' TERM; setsid sleep " + stray + " &); echo done"},
      {"a stray in the program's group", "sleep " + stray + " & echo done"},
  };
  for (const Case& c : cases) {
    const auto before = testing::own_children();
    SCOPED_TRACE(c.name);
    std::vector<pid_t> left;
    ChildOptions options;
    options.on_line = [&](const std::string&) {
      for (int i = 0; i < 500 && left.empty(); ++i) {
        left = testing::processes_with_argument(stray);
        if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    const auto run = run_child(sh(c.script), options, nullptr);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->lines, std::vector<std::string>{"done"});
    ASSERT_FALSE(left.empty());
    for (pid_t pid : left) EXPECT_TRUE(testing::process_gone(pid)) << pid;
    EXPECT_TRUE(no_child_left(before));
  }
}

TEST(RunTurn, FailuresAreSessionErrors) {
  struct Case {
    std::string name;
    SpawnLine line;
    std::string error;
  } cases[] = {
      {"output that is not UTF-8", sh("echo fine; printf '\\377\\n'"),
       "agent session io failed: stream did not contain valid UTF-8"},
      {"a program that does not exist", SpawnLine{.program = "/no/such/agent"},
       "agent session start failed: /no/such/agent: No such file or directory"},
      {"a plan without enforcer is refused, not run unconfined",
       SpawnLine{.program = "/bin/true", .sandbox = domain::SandboxPlan{}},
       "agent session start failed: sandbox enforcement failed: no sandbox enforcer available"},
  };
  for (const Case& c : cases) {
    const auto before = testing::own_children();
    EXPECT_EQ(error_of(run_turn(c.line, std::nullopt, nullptr)), c.error) << c.name;
    EXPECT_TRUE(no_child_left(before)) << c.name;
  }
}

TEST(RunTurn, APromptPastTheArgumentLimitFailsToStartAndLeavesNoChild) {
  const auto before = testing::own_children();
  SpawnLine line{.program = "/bin/echo", .args = {std::string(128 * 1024 + 1, 'p')}};
  EXPECT_EQ(error_of(run_turn(line, std::nullopt, nullptr)),
            "agent session start failed: /bin/echo: Argument list too long");
  EXPECT_TRUE(no_child_left(before));
}

TEST(RunTurn, WorkingFolderAndEnvironment) {
  FakeRun run;
  ::setenv("KAVO_RUNNER_INHERITED", "kept", 1);
  ::setenv("KAVO_RUNNER_REPLACED", "old", 1);
  SpawnLine line =
      sh("pwd; echo \"$KAVO_RUNNER_INHERITED $KAVO_RUNNER_REPLACED $KAVO_NEW\"", run.dir());
  line.env = {
      {"KAVO_RUNNER_REPLACED", "first"}, {"KAVO_NEW", "n"}, {"KAVO_RUNNER_REPLACED", "new"}};
  auto lines = run_turn(line, std::nullopt, nullptr);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{run.dir(), "kept new n"}));

  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  for (const std::string cwd : {"", "/"}) {
    auto kept = run_turn(sh("pwd", cwd), std::nullopt, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::vector<std::string>{here}) << "cwd '" << cwd << "'";
  }
}

// A child that fills standard error, or prints a lot before reading a long
// prompt, must not stall the turn.
TEST(RunTurn, PipesAreDrainedTogether) {
  auto loud = run_turn(sh("head -c 1048576 /dev/zero >&2; echo done"), std::nullopt, nullptr);
  ASSERT_TRUE(loud);
  EXPECT_EQ(*loud, std::vector<std::string>{"done"});

  SpawnLine echo = sh("head -c 1048576 /dev/zero | tr '\\0' 'o'; echo; wc -c");
  echo.stdin_text = std::string(1024 * 1024, 'i');
  auto both = run_turn(echo, std::nullopt, nullptr);
  ASSERT_TRUE(both) << both.error().message();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].size(), 1024u * 1024u);
  EXPECT_EQ((*both)[1], "1048576");
}

TEST(RunTurn, StandardInputIsWrittenOrClosed) {
  SpawnLine line = sh("cat");
  line.stdin_text = "prompt\nsecond";
  auto lines = run_turn(line, std::nullopt, nullptr);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"prompt", "second"}));
  // Without text, the child sees the end of its input at once.
  auto closed = run_turn(sh("cat; echo end"), std::nullopt, nullptr);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, std::vector<std::string>{"end"});
}

TEST(RunTurn, LinesGoOnTheChannelAsTheyAreRead) {
  auto [tx, rx] = make_channel<std::string>();
  auto lines = run_turn(sh("echo a; echo b"), std::move(tx), nullptr);
  ASSERT_TRUE(lines);
  EXPECT_EQ(rx.next(), "a");
  EXPECT_EQ(rx.next(), "b");
  EXPECT_EQ(rx.next(), std::nullopt);  // released with the turn

  // A receiver that has gone changes nothing.
  auto [tx2, rx2] = make_channel<std::string>();
  { auto gone = std::move(rx2); }
  auto unaffected = run_turn(sh("echo a"), std::move(tx2), nullptr);
  ASSERT_TRUE(unaffected);
  EXPECT_EQ(*unaffected, std::vector<std::string>{"a"});
}

class RecordingEnforcer final : public domain::SandboxEnforcer {
 public:
  explicit RecordingEnforcer(std::optional<std::string> failure = std::nullopt)
      : failure_(std::move(failure)) {}
  domain::SandboxKind kind() const override { return domain::SandboxKind::Landlock; }
  Result<domain::SandboxStatus, domain::SandboxError> enforce(const domain::SandboxPlan&) override {
    thread = std::this_thread::get_id();
    if (failure_) return std::unexpected(domain::SandboxError::RulesetFailed{*failure_});
    return domain::SandboxStatus(domain::SandboxEnforced{});
  }
  std::optional<std::thread::id> thread;

 private:
  std::optional<std::string> failure_;
};

TEST(RunTurn, APlanIsEnforcedOnAThreadOfItsOwnBeforeTheStart) {
  auto enforcer = std::make_shared<RecordingEnforcer>();
  SpawnLine line = sh("echo confined");
  line.sandbox = domain::SandboxPlan{};
  auto lines = run_turn(line, std::nullopt, enforcer);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, std::vector<std::string>{"confined"});
  ASSERT_TRUE(enforcer->thread);
  EXPECT_NE(*enforcer->thread, std::this_thread::get_id());

  // An enforcer without a plan enforces nothing.
  auto idle = std::make_shared<RecordingEnforcer>();
  ASSERT_TRUE(run_turn(sh("true"), std::nullopt, idle));
  EXPECT_FALSE(idle->thread);

  FakeRun run;
  run.put("fixture", "started\n");
  SpawnLine refused{
      .program = testing::fake_cli(), .cwd = run.dir(), .sandbox = domain::SandboxPlan{}};
  EXPECT_EQ(error_of(run_turn(refused, std::nullopt, std::make_shared<RecordingEnforcer>("nope"))),
            "agent session start failed: sandbox enforcement failed: failed to apply sandbox "
            "ruleset: nope");
  EXPECT_FALSE(testing::exists(run.dir() + "/argv"));  // never started
}

// At the user's process limit the confined turn fails to start and the
// process goes on; tried in a child that no thread at all is allowed (as
// root, first become a user no other process runs as).
TEST(RunTurn, AConfinedTurnWithoutAThreadFailsToStart) {
  auto enforcer = std::make_shared<RecordingEnforcer>();
  SpawnLine line = sh("echo confined");
  line.sandbox = domain::SandboxPlan{};
  const std::string said = domain::testing::answer_at_the_process_limit(
      61733, 0, [&] { return error_of(run_turn(line, std::nullopt, enforcer)); });
  EXPECT_TRUE(said.starts_with("agent session start failed: no thread for the turn: ")) << said;
}

// The same for a turn with a tap, whose line tap has no thread: the turn
// fails to start, the tap is closed and no child is started.
TEST(RunTurn, ATappedTurnWithoutAThreadFailsToStart) {
  const std::string said = domain::testing::answer_at_the_process_limit(61740, 0, [] {
    auto log = std::make_shared<testing::TapLog>();
    auto turn = run_parsed_turn<domain::ReplyEvent::Final>(
        sh("echo started"), std::make_unique<testing::RecordingTap>(log), nullptr,
        [](const std::string& l) { return parse_codex_event(l); });
    const std::string why = turn ? "ok" : turn.error().message();
    return fmt::format("{} | closed={} events={}", why, log->closed, log->events.size());
  });
  EXPECT_EQ(said,
            "agent session start failed: no thread for the turn: Resource temporarily unavailable"
            " | closed=true events=0");
}

TEST(RunTurn, TheRealEnforcerConfinesTheChild) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  FakeRun run;
  testing::TempDir outside;
  run.put("escape_path", outside / "escaped");
  run.put("fixture", "done\n");
  const std::uint8_t W = domain::PathAccess::kWrite;
  SpawnLine line{.program = testing::fake_cli(), .cwd = run.dir()};
  domain::SandboxPlan plan;
  plan.grants = {{run.dir(), {W}}, {"/dev/null", {W}}};
  plan.handled = {W};
  line.sandbox = plan;
  auto lines = run_turn(line, std::nullopt, default_enforcer());
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(*lines, std::vector<std::string>{"done"});
  EXPECT_EQ(run.file("escape_result"), "refused\n");
  EXPECT_FALSE(testing::exists(outside / "escaped"));
}

// A confined child that fails says what its plan refused it that the plan
// does not grant; a write the plan grants, a success or a child without a
// plan says nothing of the kind.
TEST(RunChild, AConfinedChildThatFailsSaysWhatItsPlanDoesNotGrant) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  testing::TempDir granted, outside;
  const std::uint8_t W = domain::PathAccess::kWrite;
  domain::SandboxPlan plan;
  plan.grants = {{granted.path(), {W}}, {"/dev/null", {W}}};
  plan.handled = {W};
  struct Case {
    const char* name;
    std::string script;
    bool confined;
    std::string refused;
  } cases[] = {
      {"a write outside its grants, then a failure", "echo x > " + (outside / "state") + "; exit 1",
       true,
       "its confinement does not let it write " + (outside / "state") + " (not granted)"},
      {"a write it is granted, then a failure", "echo x > " + (granted / "state") + "; exit 1",
       true, ""},
      {"a refused write, then a success", "echo x > " + (outside / "state") + "; exit 0", true,
       ""},
      {"unconfined", "echo x > /proc/version; exit 1", false, ""},
  };
  ChildOptions options;
  options.null_stdin = true;
  options.keep_stderr = true;
  for (const Case& c : cases) {
    SpawnLine line = sh(c.script);
    if (c.confined) line.sandbox = plan;
    const auto run = run_child(line, options, default_enforcer());
    ASSERT_TRUE(run) << c.name << ": " << run.error().message();
    EXPECT_EQ(run->refused, c.refused) << c.name << ": " << run->stderr_text;
  }
}

// A flood on standard error costs bounded memory: its end is what is kept.
TEST(RunChild, KeepsTheEndOfStandardError) {
  ChildOptions options;
  options.keep_stderr = true;
  auto run = run_child(sh("head -c 300000 /dev/zero | tr '\\0' 'x' >&2; echo the end >&2; exit 2"),
                       options, nullptr);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->stderr_text.size(), kStderrKept);
  EXPECT_TRUE(run->stderr_text.ends_with("xxthe end\n"));
  EXPECT_EQ(run->status.code, 2);
  EXPECT_EQ(run->status_text, "exit status: 2");
}

TEST(StderrReason, TheLastWordsOfTheProgram) {
  struct Case {
    std::string name;
    std::string stderr_text;
    std::string reason;
  } cases[] = {
      {"nothing", "", ""},
      {"blank lines only", "\n  \n\t\n", ""},
      {"one line, trimmed", "  Error: Not logged in.  \r\n", "Error: Not logged in."},
      {"the last four non-blank lines",
       "one\ntwo\n\nthree\nfour\nfive\n\n",
       "two\nthree\nfour\nfive"},
      {"a Rust backtrace is left out",
       "Error: Not logged in. Run `codex login`.\n\nStack backtrace:\n   0: <unknown>\n   1: "
       "<unknown>\n",
       "Error: Not logged in. Run `codex login`."},
      {"invalid UTF-8 is replaced", "bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(stderr_reason(c.stderr_text), c.reason) << c.name;

  // A long line keeps its end, cut on a whole character.
  const std::string long_line = std::string(3000, 'a') + "\xC3\xA9" + "why";
  const std::string reason = stderr_reason(long_line);
  EXPECT_LE(reason.size(), 1024u + std::string_view("…").size());
  EXPECT_TRUE(reason.starts_with("…")) << reason;
  EXPECT_TRUE(reason.ends_with("a\xC3\xA9why"));
  EXPECT_TRUE(valid_utf8(reason));
}

TEST(StderrReason, SecretsAreHidden) {
  const domain::EnvPairs env = {{"OPENAI_API_KEY", "opensesame-1234"},
                                {"MY_TOKEN", "tok-abcdefgh"},
                                {"SHORT_KEY", "abc"},
                                {"PLAIN", "visible-value"}};
  struct Case {
    std::string text;
    std::string hidden;
  } cases[] = {
      {"bad key opensesame-1234 given", "bad key *** given"},
      {"tok-abcdefgh and tok-abcdefgh", "*** and ***"},
      {"abc and visible-value stay", "abc and visible-value stay"},
      {"Incorrect API key provided: sk-proj-ABCDEFGHIJKLMNOP1234.",
       "Incorrect API key provided: ***."},
      {"sk-short and task-ABCDEFGHIJKLMNOPQRS stay", "sk-short and task-ABCDEFGHIJKLMNOPQRS stay"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hide_secrets(c.text, env), c.hidden) << c.text;
    EXPECT_EQ(stderr_reason(c.text + "\n", env), c.hidden) << c.text;
  }
}

// The error tells why in the program's words, and the log keeps its
// standard error's end.
TEST(FailedTurn, ReasonAndLog) {
  ChildRun failed{{}, "warming up\nError: Not logged in.\n", {1}, "exit status: 1", ""};
  ChildRun quiet{{}, "", {0}, "exit status: 0", ""};
  ChildRun refused{{},
                   "Error: EACCES: permission denied, mkdir '/home/u/.cache/p'\n",
                   {1},
                   "exit status: 1",
                   "its confinement does not let it write /home/u/.cache/p (not granted)"};
  struct Case {
    std::string name;
    const ChildRun* run;
    std::vector<std::string> records;
    std::vector<std::string> notes;
    std::string error;
  } cases[] = {
      {"records first", &failed, {"", "unauthorized"}, {"note"},
       "agent session io failed: P a quitté avec le statut exit status: 1: unauthorized"},
      {"then standard error", &failed, {}, {"note"},
       "agent session io failed: P a quitté avec le statut exit status: 1: warming up\n"
       "Error: Not logged in."},
      {"then notes, on a clean exit", &quiet, {}, {" warned "},
       "agent session io failed: P a signalé une erreur: warned"},
      {"nothing at all", &quiet, {}, {}, "agent session io failed: P a signalé une erreur: sans message"},
      {"what its confinement refused it, after its own words", &refused, {}, {},
       "agent session io failed: P a quitté avec le statut exit status: 1: Error: EACCES: "
       "permission denied, mkdir '/home/u/.cache/p'; its confinement does not let it write "
       "/home/u/.cache/p (not granted)"},
  };
  for (const Case& c : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    EXPECT_EQ(failed_turn("P", *c.run, c.records, c.notes, {}).message(), c.error) << c.name;
    const auto lines = capture.diag_lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_TRUE(lines[0].starts_with("[session] P turn failed (" + c.run->status_text + "): "))
        << lines[0];
    const std::string logged =
        c.run->stderr_text.empty() ? "(empty)"
                                   : std::string(domain::validation::trim_white_space(c.run->stderr_text));
    EXPECT_TRUE(lines[0].ends_with("[session] its standard error: " + logged)) << lines[0];
  }
}

}  // namespace
}  // namespace kavo::infrastructure
