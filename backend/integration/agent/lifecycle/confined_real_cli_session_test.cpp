// The real agent programs past their first screen, confined as a launch
// confines them and unconfined: a headless turn without an account, Codex
// signed in with a made-up key, the daemons of Codex agents kept apart,
// Claude Code's question of trust. Runs only
// where the pinned programs are installed; nothing here needs an account
// or the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/agent/lifecycle/claude_trust.hpp"
#include "application/agent/lifecycle/codex_daemon.hpp"
#include "application/agent/lifecycle/launch_policy.hpp"
#include "application/agent/lifecycle/mcp_config.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/provider_env.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "diag/capture.hpp"
#include "infrastructure/permission/claude.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process_family.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/sandbox/private_view.hpp"
#include "infrastructure/sandbox/program.hpp"
#include "infrastructure/session/factory.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/eventually.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/loopback_listener.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

namespace cli = infrastructure::testing;
using domain::Capability;
using domain::Effect;
using domain::Posture;

struct Plan {
  const char* name;
  std::optional<domain::EffectivePermissions> permissions;
};

std::vector<Plan> plans() {
  auto rule = [](Capability capability, const char* glob) {
    domain::PermissionRule r{capability, Effect::Allow, {}, {}};
    r.paths.push_back(domain::Glob{glob});
    return r;
  };
  return {
      {"unconfined", std::nullopt},
      {"write-only",
       domain::EffectivePermissions{{rule(Capability::Write, "src/**")}, Posture::Ask}},
      {"read-restricting",
       domain::EffectivePermissions{{rule(Capability::Read, "src/**")}, Posture::Ask}},
  };
}

domain::AgentProfile opencode_profile(const std::string& base_url = "http://127.0.0.1:9/v1") {
  return testing::profile(
      testing::kAgentsMd,
      R"("structuredAdapter":"openCode","mcp":{"config":{"strategy":"openCodeConfig",)"
      R"("target":"opencode.json"},"transport":"stdio"},)"
      R"("opencode":{"baseURL":")" +
          base_url + R"(","model":"m"})");
}

// Words by which a program tells of a file or a sandbox it could not use.
constexpr const char* kComplaints[] = {"EACCES",        "EPERM",        "ermission denied",
                                       "not permitted", "not readable", "bubblewrap",
                                       "TMPDIR",        "panic",        "read-only file system"};

// What the programs show once past their start.
constexpr std::string_view kCodexReady = "Ask Codex to do anything";
constexpr std::string_view kClaudeTrust = "trust this folder";
constexpr std::string_view kClaudeKeyQuestion = "Do you want to use this API key";
constexpr std::string_view kOpenCodeReady = "Ask anything";

// A project, a home of the test's own (nothing of the user's is read or
// written) and the launch of one agent in it, made by the launch's steps
// in their order. The home outside /tmp, which a confined agent's view
// makes its own (the project there is bound back); the project not in
// /dev/shm, which Codex's own sandbox replaces. Several agents may share
// one project.
struct Launch {
  Launch() = default;
  Launch(std::shared_ptr<const cli::TempDir> shared, domain::AgentId id, std::string agent_name)
      : project(std::move(shared)), agent(id), name(std::move(agent_name)) {}

  std::shared_ptr<const cli::TempDir> project = std::make_shared<const cli::TempDir>();
  const cli::TempDir& root = *project;
  cli::TempDir home{cli::outside_temp()};
  domain::AgentId agent = testing::kAgent;
  std::string name = "alice";
  std::string run;
  domain::AgentProfile profile;
  std::optional<domain::EffectivePermissions> permissions;
  domain::SpawnSpec spec;
  std::optional<domain::StructuredProviderLaunchPolicy> policy;
  infrastructure::LocalFileSystem fs;

  // `extra` is set over the launch's environment, as a user's own would be.
  bool prepare(const domain::AgentProfile& p,
               const std::optional<domain::EffectivePermissions>& perms,
               domain::EnvPairs extra = {}) {
    profile = p;
    permissions = perms;
    run = agent_run_dir(root.path(), agent)->text();
    if (!fs.create_dir_all(root / "src") || !fs.create_dir_all(root / "system-tmp") ||
        !fs.create_dir_all(run))
      return false;
    std::string search = cli::agent_clis_bin();
    if (const char* path = std::getenv("PATH")) search += std::string(":") + path;
    spec = domain::SpawnSpec{profile.command, profile.args, run, {}, {}, {}};
    // TMPDIR away from the run folder: Codex will not keep its home beneath
    // the system's temporary folder. No provider key of the user's.
    spec.env = {{"PATH", search},          {"HOME", home.path()},  {"TMPDIR", root / "system-tmp"},
                {"ANTHROPIC_API_KEY", ""}, {"OPENAI_API_KEY", ""}, {"CODEX_API_KEY", ""}};
    spec.env.insert(spec.env.end(), extra.begin(), extra.end());
    if (!apply_profile_provider_env(profile, nullptr, run, spec.env)) return false;
    McpConfigInputs mcp{run, root.path(), testing::kRuntime, permissions, fs, nullptr};
    if (!apply_mcp_config(profile, mcp, spec)) return false;
    const auto registry = PermissionProjectorRegistry::create()
                              .with(std::make_shared<infrastructure::ClaudePermissionProjector>())
                              .with(std::make_shared<infrastructure::CodexPermissionProjector>());
    ProjectionInputs projection{root.path(), run, permissions, domain::NetworkPolicy::Deny, fs};
    if (!apply_permission_projection(&registry, profile, projection, spec)) return false;
    apply_sandbox_plan(spec, permissions, root.path());
    if (!confine_to_quarters(spec, root.path(), agent, name, fs, &profile)) return false;
    trust_claude_folder_before_launch(spec, profile, root.path(), fs);
    grant_codex_daemon_folder(spec, profile);
    if (spec.sandbox) {
      // Each preparing is a launch of its own, whose starts end what the
      // agent's earlier launches left running.
      static std::uint64_t launches = 0;
      spec.sandbox->agent = run;
      spec.sandbox->launch = ++launches;
    }
    policy = build_structured_launch_policy(profile, permissions, domain::NetworkPolicy::Deny,
                                            root.path());
    return spec.sandbox.has_value() == permissions.has_value();
  }

  // The launch's headless session, through the real factory.
  auto start_headless() const {
    return infrastructure::StructuredSessionFactory()
        .with_sandbox_enforcer(infrastructure::default_enforcer())
        .start(profile, domain::PreparedContext{"# Agent\n", "AGENTS.md", root.path()}, run,
               domain::SessionPlan::Fresh{}, "alice", spec.env, spec.sandbox, policy);
  }

  // The pinned program with `args`, as a structured turn's child is
  // started.
  infrastructure::ChildRun run_program(const std::string& program, std::vector<std::string> args,
                                       std::optional<std::string> input = std::nullopt) const {
    return start_child(program, std::move(args), std::move(input), spec.sandbox);
  }

  // A shell script, started as `run_program` starts a program, under a plan
  // that also lets the pinned Codex it runs start.
  infrastructure::ChildRun run_codex_script(const std::string& script,
                                            std::vector<std::string> args = {}) const {
    std::optional<domain::SandboxPlan> plan = spec.sandbox;
    if (plan)
      plan = infrastructure::with_program(*plan, *cli::real_agent_cli("codex"),
                                          env_value(spec.env, "PATH").value_or(""));
    args.insert(args.begin(), {"-c", script});
    return start_child("/bin/sh", std::move(args), std::nullopt, std::move(plan));
  }

 private:
  infrastructure::ChildRun start_child(const std::string& program, std::vector<std::string> args,
                                       std::optional<std::string> input,
                                       std::optional<domain::SandboxPlan> plan) const {
    infrastructure::SpawnLine line;
    line.program = cli::real_agent_cli(program).value_or(program);
    line.args = std::move(args);
    line.cwd = spec.cwd;
    line.env = spec.env;
    line.sandbox = std::move(plan);
    line.stdin_text = std::move(input);
    infrastructure::ChildOptions options;
    options.null_stdin = !line.stdin_text.has_value();
    options.keep_stderr = true;
    auto ran = infrastructure::run_child(line, options, infrastructure::default_enforcer());
    EXPECT_TRUE(ran) << program << ": " << ran.error().message();
    return ran ? std::move(*ran) : infrastructure::ChildRun{};
  }
};

std::string all_of(const infrastructure::ChildRun& run) {
  std::string out;
  for (const std::string& l : run.lines) out += l + "\n";
  return out + run.stderr_text;
}

void expect_no_complaint(const std::string& text, const std::string& what) {
  for (const char* complaint : kComplaints)
    EXPECT_EQ(text.find(complaint), std::string::npos) << what << " said " << complaint << ":\n"
                                                       << text;
}

// The folders of /proc that are processes.
std::vector<std::filesystem::path> process_folders() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
      out.push_back(entry.path());
  }
  return out;
}

// A file of /proc, "" once its process is gone.
std::string proc_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// This process's children that have ended and are not reaped, by pid and
// name, and the processes whose command line names `folder`.
std::vector<std::string> zombie_children() {
  std::vector<std::string> out;
  for (const auto& folder : process_folders()) {
    const std::string text = proc_text(folder / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size() || text[close + 2] != 'Z') continue;
    if (std::stol(text.substr(close + 4)) == ::getpid())
      out.push_back(folder.filename().string() + " " +
                    text.substr(text.find('('), close - text.find('(') + 1));
  }
  return out;
}
std::vector<std::string> processes_naming(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& process : process_folders()) {
    std::string line = proc_text(process / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(folder) != std::string::npos)
      out.push_back(process.filename().string() + " " + line);
  }
  return out;
}

// Ends what an agent's Codex left running, its daemon and the daemon's
// updater, which outlive what started them, and waits for their end: only
// processes that run the agent's own copy of Codex.
void end_codex_daemons(const std::string& run) {
  const std::string own = run + "/.codex/packages/app-server-daemon/";
  const auto end_all = [&](int signal) {
    std::set<std::string> signalled;
    return cli::eventually(
        [&] {
          const auto left = processes_naming(own);
          for (const std::string& process : left)
            if (signalled.insert(process).second) ::kill(std::stoi(process), signal);
          return left.empty();
        },
        std::chrono::seconds(30));
  };
  if (!end_all(SIGTERM)) {
    EXPECT_TRUE(end_all(SIGKILL)) << ::testing::PrintToString(processes_naming(own));
  }
}
struct EndCodexDaemons {
  std::string run;
  ~EndCodexDaemons() { end_codex_daemons(run); }
};

// The words a terminal shows: its control sequences (which also move the
// cursor between words) read as one space, runs of blanks as one.
std::string words_shown(std::string_view bytes) {
  std::string out;
  auto blank = [&] {
    if (!out.empty() && out.back() != ' ') out += ' ';
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e)) ++i;
      blank();
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == ']') {
      while (i < bytes.size() && bytes[i] != '\a' && !(bytes[i] == '\\' && bytes[i - 1] == '\x1b'))
        ++i;
    } else if (c == '\x1b') {
      ++i;
    } else if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      blank();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  return out;
}

// A terminal of the launch's program, read as a user sees it.
class Terminal {
 public:
  Terminal(const domain::SpawnSpec& spec, std::shared_ptr<domain::SandboxEnforcer> enforcer)
      : pty_(infrastructure::PtyAdapter::with_sandbox_enforcer(infrastructure::PtyAdapter::create(),
                                                               std::move(enforcer))) {
    auto id = pty_->spawn(spec, 40, 120);
    EXPECT_TRUE(id) << id.error().message();
    if (id) id_ = *id;
  }

  std::string shown() {
    if (!id_) return {};
    auto bytes = pty_->scrollback(*id_);
    return bytes ? words_shown(std::string(bytes->begin(), bytes->end())) : std::string();
  }
  bool running() {
    if (!id_) return false;
    auto status = pty_->try_wait(*id_);
    return status && !status->has_value();
  }
  // Whether `words` showed while the program still ran.
  bool shows(std::string_view words) {
    cli::eventually([&] { return shown().find(words) != std::string::npos || !running(); },
                    std::chrono::seconds(90));
    return shown().find(words) != std::string::npos && running();
  }
  void write(std::string_view keys) {
    if (id_)
      (void)pty_->write(*id_, {reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()});
  }
  // As the window stops an agent.
  bool stop() {
    if (!id_) return false;
    auto ended = pty_->kill(*id_);
    id_.reset();
    return ended.has_value();
  }

 private:
  std::unique_ptr<infrastructure::PtyAdapter> pty_;
  std::optional<domain::SessionId> id_;
};

// A headless turn of each program without an account, through the
// structured session a launch starts, ends with the program's own reason,
// confined as unconfined: not a temporary folder it was refused, nor a
// sandbox of its own it could not build.
TEST(RealAgentCliPastItsStart, AHeadlessTurnWithoutAccountEndsWithTheProgramsOwnReason) {
  for (const char* name : {"claude", "codex", "opencode"})
    if (!cli::real_agent_cli(name)) GTEST_SKIP() << cli::agent_clis_missing_reason();
  struct Program {
    const char* label;
    const char* command;
    domain::AgentProfile profile;
    // Part of what the program says; empty: whatever it says (OpenCode's
    // words depend on the network).
    const char* words;
  };
  const Program programs[] = {
      {"Claude Code", "claude", testing::claude_code(), "Not logged in"},
      {"Codex", "codex", testing::codex(), "Not logged in"},
      {"OpenCode", "opencode", opencode_profile(), ""},
  };
  for (const Program& program : programs) {
    for (const Plan& plan : plans()) {
      // Each OpenCode turn waits about a minute for the network it cannot
      // reach: one confined plan is enough for it.
      if (program.command == std::string_view("opencode") &&
          plan.name == std::string_view("write-only"))
        continue;
      const std::string what = std::string(program.label) + ", " + plan.name;
      domain::AgentProfile profile = program.profile;
      profile.command = *cli::real_agent_cli(program.command);
      Launch launch;
      ASSERT_TRUE(launch.prepare(profile, plan.permissions)) << what;
      auto session = launch.start_headless();
      ASSERT_TRUE(session) << what << ": " << session.error().message();
      diag::Capture capture(diag::Capture::Echo::kOff);
      auto turn = (*session)->send("say hello");
      ASSERT_FALSE(turn) << what << ": an answer without an account";
      const std::string error = turn.error().message();
      const std::string prefix =
          "agent session io failed: " + std::string(program.label) + " a quitté avec le statut ";
      ASSERT_TRUE(error.starts_with(prefix)) << what << ": " << error;
      const std::string reason = error.substr(error.find(": ", prefix.size()) + 2);
      EXPECT_NE(reason, "sans message") << what;
      EXPECT_NE(reason.find(program.words), std::string::npos) << what << ": " << error;
      expect_no_complaint(error, what);
    }
  }
}

// Codex signed in with a key, as its own login saves it in CODEX_HOME,
// starts in a terminal, confined as unconfined, and its daemon answers;
// under Kavo's confinement Codex is told to rely on it and builds no
// sandbox of its own, which it cannot do there.
TEST(RealAgentCliPastItsStart, CodexSignedInStartsAndItsDaemonAnswers) {
  if (!cli::real_agent_cli("codex")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  for (const Plan& plan : plans()) {
    const std::string what = plan.name;
    domain::AgentProfile profile = testing::codex();
    profile.command = "codex";
    Launch launch;
    ASSERT_TRUE(launch.prepare(profile, plan.permissions)) << what;
    const auto login =
        launch.run_program("codex", {"login", "--with-api-key"}, "sk-kavo-made-up-key\n");
    ASSERT_EQ(login.status.code, 0) << what << ":\n" << all_of(login);
    const EndCodexDaemons end{launch.run};

    domain::SpawnSpec spec = launch.spec;
    spec.program = *cli::real_agent_cli("codex");
    // Started twice: the second start finds what the first left behind.
    for (int start = 1; start <= 2; ++start) {
      const std::string at = what + ", start " + std::to_string(start);
      Terminal terminal(spec, infrastructure::default_enforcer());
      EXPECT_TRUE(terminal.shows(kCodexReady)) << at << ":\n" << terminal.shown();
      expect_no_complaint(terminal.shown(), at + " in a terminal");
    }
    // Started and asked in one start: each confined start has a /tmp of its
    // own, where the daemon listens.
    const auto daemon =
        launch.run_codex_script("codex app-server daemon start && codex app-server daemon version");
    EXPECT_EQ(daemon.status.code, 0) << what << ":\n" << all_of(daemon);
    const std::string version = daemon.lines.empty() ? "" : daemon.lines.back();
    EXPECT_NE(version.find(R"("status":"running")"), std::string::npos) << what << ":\n"
                                                                        << all_of(daemon);
    EXPECT_NE(version.find(R"("socketPath":")" + launch.run + "/.codex/"), std::string::npos)
        << what << ":\n"
        << all_of(daemon);
    // Its own sandbox, with the network denied: built unconfined; inside
    // Kavo's only its network switch, which needs no mounts.
    const auto sandboxed = launch.run_program("codex", {"sandbox", "--", "true"});
    EXPECT_EQ(sandboxed.status.code, 0) << what << ":\n" << all_of(sandboxed);
  }
}

// A client of Codex's daemon speaking Codex's own protocol over its
// socket (testdata/codex_daemon_exec.js), handed to the system's Node as
// text: an agent that reads little cannot read its file.
const std::string& daemon_client() {
  static const std::string text =
      cli::slurp(std::string(KAVO_INTEGRATION_TESTDATA_DIR) + "/codex_daemon_exec.js");
  return text;
}

std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
  return out + "'";
}

// The link in an agent's CODEX_HOME through which Codex's client finds the
// daemon's socket.
std::string daemon_link(const Launch& launch) {
  return launch.run + "/.codex/app-server-control/app-server-control.sock";
}

// A daemon of an agent's Codex as it recorded it: the socket its link
// leads to, in the daemon folder of the /tmp it was started in, and its
// process.
struct Daemon {
  std::string socket;
  pid_t pid = 0;
};
std::optional<Daemon> codex_daemon(const Launch& launch) {
  std::error_code error;
  const auto socket = std::filesystem::read_symlink(daemon_link(launch), error);
  const auto text =
      infrastructure::LocalFileSystem().read(launch.run + "/.codex/app-server-daemon/daemon.pid");
  if (error || !text) return std::nullopt;
  const auto record = json::parse(*text);
  const json::Value* pid = record ? record->find("pid") : nullptr;
  if (pid == nullptr || pid->kind() != json::Value::Kind::Unsigned) return std::nullopt;
  return Daemon{socket.string(), static_cast<pid_t>(pid->as_unsigned())};
}

// Where a daemon listens, seen through its process's root: the one path
// to a confined daemon, whose socket lies in its start's own /tmp.
std::string through_root(const Daemon& daemon) {
  return "/proc/" + std::to_string(daemon.pid) + "/root" + daemon.socket;
}

// A command run through a daemon by the client, which reaches it by
// `socket`; what the client says starts with `label`.
struct Probe {
  std::string label;
  std::string socket;
  std::string command;
};

// One start of the agent's program, confined as its launch confines it:
// its Codex starts its daemon and says its version ("version: ..."), the
// start's mount namespace is told ("shell: ..."), then each probe is run.
infrastructure::ChildRun one_start(const Launch& launch, const std::vector<Probe>& probes) {
  std::string script =
      "codex app-server daemon start && echo \"version: $(codex app-server daemon version)\"; "
      "echo \"shell: $(readlink /proc/self/ns/mnt)\"";
  for (const Probe& probe : probes)
    script += "; node -e \"$1\" -- " + shell_word(probe.label) + " " + shell_word(probe.socket) +
              " /bin/sh -c " + shell_word(probe.command);
  return launch.run_codex_script(script, {"sh", daemon_client()});
}

// The lines of a start's output under `label`, the label taken off.
std::vector<std::string> said(const infrastructure::ChildRun& run, std::string_view label) {
  std::vector<std::string> out;
  const std::string prefix = std::string(label) + ": ";
  for (const std::string& line : run.lines)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

bool holds(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The start's own daemon answered its version and its client reached it:
// the daemon of the agent's own CODEX_HOME, which runs the commands of a
// confined agent in the view of the start that started it.
void expect_own_daemon(const infrastructure::ChildRun& run, const Launch& launch,
                       const std::string& what) {
  const auto version = said(run, "version");
  ASSERT_EQ(version.size(), 1u) << what << ":\n" << all_of(run);
  EXPECT_NE(version[0].find(R"("status":"running")"), std::string::npos) << what << ":\n"
                                                                         << all_of(run);
  EXPECT_NE(version[0].find(R"("socketPath":")" + daemon_link(launch) + "\""), std::string::npos)
      << what << ":\n"
      << all_of(run);
  const auto own = said(run, "own");
  ASSERT_FALSE(own.empty()) << what << ":\n" << all_of(run);
  EXPECT_EQ(own[0], "reached " + launch.run + "/.codex") << what << ":\n" << all_of(run);
  // Unconfined, Codex runs its commands in a sandbox of its own.
  if (!launch.permissions) return;
  const auto shell = said(run, "shell");
  ASSERT_EQ(shell.size(), 1u) << what << ":\n" << all_of(run);
  std::error_code error;
  EXPECT_NE(shell[0], std::filesystem::read_symlink("/proc/self/ns/mnt", error).string())
      << what << " was not confined";
  EXPECT_TRUE(holds(own, "out daemon: " + shell[0])) << what << ":\n" << all_of(run);
}

// Three Codex agents of one project, two confined and one not, each start
// a daemon of their own. A confined agent's Codex reaches only the daemon
// its own start started, which runs its commands in that start's view: not
// the unconfined agent's, by its path in the user's /tmp, by the link in
// that agent's CODEX_HOME nor by a link to its socket in the project, and
// not the other confined agent's, through its process's root; unconfined,
// each of these paths reaches its daemon. A read deny given to a confined
// agent at its relaunch holds for the next command its Codex runs: the
// relaunch ends the daemon of its earlier start, which could read the
// file.
TEST(RealAgentCliPastItsStart, ConfinedCodexReachesOnlyItsOwnStartsDaemon) {
  if (!cli::real_agent_cli("codex")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  if (!infrastructure::PrivateView::available())
    GTEST_SKIP() << "no view of its own for a confined agent here: it is granted the user's "
                    "daemon folder";
  // In /tmp, where the unconfined daemon's socket lies, so that a link to
  // it can be made in the project. Plans that write the project's root:
  // the agent's own /tmp is then its to write, for its daemon folder.
  const auto project = std::make_shared<const cli::TempDir>("/tmp");
  infrastructure::LocalFileSystem fs;
  ASSERT_TRUE(fs.create_dir_all(*project / "secrets"));
  const std::string secret = *project / "secrets/token.txt";
  ASSERT_TRUE(fs.write(secret, "TOPSECRET\n"));
  const auto deny = [](Capability capability) {
    domain::PermissionRule rule{capability, Effect::Deny, {}, {}};
    rule.paths.push_back(domain::Glob{"secrets/**"});
    return rule;
  };
  // A plan that allows everything confines nothing: the secret kept from
  // being changed, then from being read.
  const domain::EffectivePermissions unchanged{{deny(Capability::Write)}, Posture::Allow};
  const domain::EffectivePermissions denied{{deny(Capability::Write), deny(Capability::Read)},
                                            Posture::Allow};
  domain::AgentProfile profile = testing::codex();
  profile.command = "codex";
  Launch alice(project, testing::kAgent, "alice");
  Launch bob(project,
             domain::AgentId::from_uuid(*Uuid::parse("2b7e0c1d-5a4f-4c3b-8d2e-1f0a9b8c7d6e")),
             "bob");
  Launch carol(project,
               domain::AgentId::from_uuid(*Uuid::parse("9c8d7e6f-1a2b-4c3d-9e8f-0a1b2c3d4e5f")),
               "carol");
  ASSERT_TRUE(alice.prepare(profile, unchanged));
  ASSERT_TRUE(bob.prepare(profile, denied));
  ASSERT_TRUE(carol.prepare(profile, std::nullopt));
  for (const Launch* confined : {&alice, &bob})
    ASSERT_TRUE(confined->spec.sandbox && confined->spec.sandbox->restricts()) << confined->name;
  const EndCodexDaemons end_alice{alice.run}, end_bob{bob.run}, end_carol{carol.run};
  for (const Launch* launch : {&alice, &bob, &carol}) {
    const auto login =
        launch->run_program("codex", {"login", "--with-api-key"}, "sk-kavo-made-up-key\n");
    ASSERT_EQ(login.status.code, 0) << launch->name << ":\n" << all_of(login);
  }
  const std::string own_command =
      "cat " + secret + "; echo \"daemon: $(readlink /proc/self/ns/mnt)\"";
  const auto expect_unreached = [](const infrastructure::ChildRun& run,
                                   const std::vector<Probe>& probes, const std::string& what) {
    for (const Probe& probe : probes) {
      const auto answer = said(run, probe.label);
      ASSERT_FALSE(answer.empty()) << what << ", " << probe.label << ":\n" << all_of(run);
      EXPECT_TRUE(answer[0].starts_with("unreached ")) << what << ", " << probe.label << ":\n"
                                                       << all_of(run);
    }
  };

  const auto users = one_start(carol, {{"own", daemon_link(carol), "true"}});
  expect_own_daemon(users, carol, "carol");
  const auto user = codex_daemon(carol);
  ASSERT_TRUE(user) << all_of(users);
  const std::string in_project = *project / "carol-daemon.sock";
  ASSERT_EQ(::link(user->socket.c_str(), in_project.c_str()), 0) << std::strerror(errno);
  const std::vector<Probe> to_carol = {{"carol", user->socket, "echo ran"},
                                       {"carol-link", daemon_link(carol), "echo ran"},
                                       {"carol-in-project", in_project, "echo ran"}};
  const auto with = [](std::vector<Probe> probes, std::vector<Probe> more) {
    probes.insert(probes.end(), more.begin(), more.end());
    return probes;
  };

  // Before the deny its commands read the file.
  const auto first = one_start(alice, with({{"own", daemon_link(alice), own_command}}, to_carol));
  expect_own_daemon(first, alice, "alice");
  EXPECT_TRUE(holds(said(first, "own"), "out TOPSECRET")) << all_of(first);
  expect_unreached(first, to_carol, "alice");
  EXPECT_EQ(said(first, "carol-in-project"), std::vector<std::string>{"unreached EACCES"})
      << all_of(first);
  const auto alices = codex_daemon(alice);
  ASSERT_TRUE(alices) << all_of(first);

  const std::vector<Probe> to_alice = {{"alice", through_root(*alices), "echo ran"},
                                       {"alice-link", daemon_link(alice), "echo ran"}};
  const auto second =
      one_start(bob, with(with({{"own", daemon_link(bob), own_command}}, to_carol), to_alice));
  expect_own_daemon(second, bob, "bob");
  EXPECT_EQ(all_of(second).find("TOPSECRET"), std::string::npos) << all_of(second);
  expect_unreached(second, with(to_carol, to_alice), "bob");
  const auto bobs = codex_daemon(bob);
  ASSERT_TRUE(bobs) << all_of(second);

  // Relaunched with the deny: the daemon of its earlier start ends first,
  // and its next command cannot read the file.
  ASSERT_TRUE(alice.prepare(profile, denied));
  const std::vector<Probe> to_bob = {{"bob", through_root(*bobs), "echo ran"},
                                     {"bob-link", daemon_link(bob), "echo ran"}};
  const auto relaunched =
      one_start(alice, with(with({{"own", daemon_link(alice), own_command}}, to_carol), to_bob));
  expect_own_daemon(relaunched, alice, "alice relaunched");
  EXPECT_EQ(all_of(relaunched).find("TOPSECRET"), std::string::npos) << all_of(relaunched);
  expect_unreached(relaunched, with(to_carol, to_bob), "alice relaunched");
  EXPECT_TRUE(cli::eventually(
      [&] {
        return proc_text("/proc/" + std::to_string(alices->pid) + "/cmdline").find(alice.run) ==
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the daemon of alice's first start still runs";
  const auto alices_now = codex_daemon(alice);
  ASSERT_TRUE(alices_now) << all_of(relaunched);

  // Unconfined, each path reaches its daemon, which runs the command in
  // its own start's view and terms.
  const std::vector<Probe> into = {{"alice", through_root(*alices_now), own_command},
                                   {"bob", through_root(*bobs), own_command}};
  const auto control = one_start(carol, with(to_carol, into));
  for (const Probe& probe : to_carol) {
    const auto answer = said(control, probe.label);
    EXPECT_TRUE(holds(answer, "reached " + carol.run + "/.codex")) << probe.label << ":\n"
                                                                   << all_of(control);
    EXPECT_TRUE(holds(answer, "out ran")) << probe.label << ":\n" << all_of(control);
  }
  const std::pair<const Launch*, const infrastructure::ChildRun*> started[] = {
      {&alice, &relaunched}, {&bob, &second}};
  for (const auto& [launch, start] : started) {
    const auto answer = said(control, launch->name);
    const auto shell = said(*start, "shell");
    EXPECT_TRUE(holds(answer, "reached " + launch->run + "/.codex")) << launch->name << ":\n"
                                                                     << all_of(control);
    EXPECT_TRUE(!shell.empty() && holds(answer, "out daemon: " + shell[0])) << launch->name << ":\n"
                                                                            << all_of(control);
    EXPECT_FALSE(holds(answer, "out TOPSECRET")) << launch->name << ":\n" << all_of(control);
  }
}

// OpenCode signed in with a key, as `opencode auth login` saves one for
// the profile's provider in its data home, starts in a terminal, confined
// as unconfined, and its turns, headless and typed, reach that provider
// with the key and come back with the provider's refusal of it.
TEST(RealAgentCliPastItsStart, OpenCodeSignedInReachesItsProviderWithItsKey) {
  if (!cli::real_agent_cli("opencode")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  constexpr std::string_view kKey = "sk-kavo-made-up-key";
  constexpr std::string_view kRefusal = "Incorrect API key provided";
  cli::LoopbackHttpServer provider(
      cli::kByPath,
      {{"/v1/chat/completions",
        cli::json_reply(R"({"error":{"message":"Incorrect API key provided: sk-kavo***",)"
                        R"("type":"invalid_request_error","code":"invalid_api_key"}})",
                        401, "Unauthorized")}});
  const auto sent_key = [&](std::size_t from) {
    const auto requests = provider.requests();
    for (std::size_t i = from; i < requests.size(); ++i)
      for (const auto& [name, value] : requests[i].headers)
        if (name == "Authorization" || name == "authorization")
          if (value == "Bearer " + std::string(kKey)) return true;
    return false;
  };
  for (const Plan& plan : plans()) {
    const std::string what = plan.name;
    domain::AgentProfile profile = opencode_profile(provider.url() + "/v1");
    profile.command = *cli::real_agent_cli("opencode");
    Launch launch;
    ASSERT_TRUE(launch.prepare(profile, plan.permissions)) << what;
    const auto data_home = env_value(launch.spec.env, "XDG_DATA_HOME");
    ASSERT_TRUE(data_home) << what;
    ASSERT_TRUE(launch.fs.create_dir_all(*data_home + "/opencode")) << what;
    ASSERT_TRUE(launch.fs.write_private(
        *data_home + "/opencode/auth.json",
        R"({"llamacpp":{"type":"api","key":")" + std::string(kKey) + R"("}})"))
        << what;
    const auto listed = launch.run_program("opencode", {"auth", "list"});
    EXPECT_EQ(listed.status.code, 0) << what << ":\n" << all_of(listed);
    EXPECT_NE(all_of(listed).find("1 credentials"), std::string::npos) << what << ":\n"
                                                                       << all_of(listed);

    auto session = launch.start_headless();
    ASSERT_TRUE(session) << what << ": " << session.error().message();
    std::size_t before = provider.request_count();
    {
      diag::Capture capture(diag::Capture::Echo::kOff);
      auto turn = (*session)->send("say hello");
      ASSERT_FALSE(turn) << what << ": an answer with a made-up key";
      EXPECT_NE(turn.error().message().find(kRefusal), std::string::npos)
          << what << ": " << turn.error().message();
      expect_no_complaint(turn.error().message(), what);
    }
    EXPECT_TRUE(sent_key(before)) << what << ": the headless turn did not send the key";

    before = provider.request_count();
    Terminal terminal(launch.spec, infrastructure::default_enforcer());
    EXPECT_TRUE(terminal.shows(kOpenCodeReady)) << what << ":\n" << terminal.shown();
    terminal.write("say hello");
    // The prompt takes a return typed on its own, not as part of a paste.
    cli::eventually([&] { return terminal.shown().find("say hello") != std::string::npos; },
                    std::chrono::seconds(30));
    terminal.write("\r");
    EXPECT_TRUE(terminal.shows(kRefusal)) << what << ":\n" << terminal.shown();
    expect_no_complaint(terminal.shown(), what + " in a terminal");
    EXPECT_TRUE(sent_key(before)) << what << ": the terminal's turn did not send the key";
  }
}

// A confined Codex agent stopped as the window stops it, while it runs or
// once its user has quit it, leaves nothing of its own behind: the daemon
// and the daemon's updater that its terminal started end with it, and
// with the window's orphan sweep running no zombie child remains.
TEST(RealAgentCliPastItsStart, AStoppedConfinedCodexLeavesNoProcessNorZombie) {
  if (!cli::real_agent_cli("codex")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  const Plan plan = plans()[1];
  ASSERT_TRUE(plan.permissions);
  domain::AgentProfile profile = testing::codex();
  profile.command = "codex";
  Launch launch;
  ASSERT_TRUE(launch.prepare(profile, plan.permissions));
  const auto login =
      launch.run_program("codex", {"login", "--with-api-key"}, "sk-kavo-made-up-key\n");
  ASSERT_EQ(login.status.code, 0) << all_of(login);
  infrastructure::adopt_orphans();
  const infrastructure::OrphanReaper sweep(std::chrono::milliseconds(50));
  const std::vector<std::string> zombies_before = zombie_children();
  const std::string daemon = launch.run + "/.codex/packages/app-server-daemon";
  domain::SpawnSpec spec = launch.spec;
  spec.program = *cli::real_agent_cli("codex");
  for (int start = 1; start <= 2; ++start) {
    const std::string what = "start " + std::to_string(start);
    Terminal terminal(spec, infrastructure::default_enforcer());
    EXPECT_TRUE(terminal.shows(kCodexReady)) << what << ":\n" << terminal.shown();
    EXPECT_TRUE(cli::eventually([&] { return !processes_naming(daemon).empty(); },
                                std::chrono::seconds(60)))
        << what << ": no daemon started";
    if (start == 2) {
      // Codex quit by its user: its terminal ends before the window stops it.
      terminal.write("\x03");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      terminal.write("\x03");
      EXPECT_TRUE(cli::eventually([&] { return !terminal.running(); }, std::chrono::seconds(20)))
          << what << ":\n"
          << terminal.shown();
    }
    ASSERT_TRUE(terminal.stop()) << what;
    // Zombies an earlier test of this process left may go meanwhile.
    const auto no_new_zombie = [&] {
      const auto zombies = zombie_children();
      return std::all_of(zombies.begin(), zombies.end(), [&](const std::string& z) {
        return std::find(zombies_before.begin(), zombies_before.end(), z) != zombies_before.end();
      });
    };
    EXPECT_TRUE(
        cli::eventually([&] { return processes_naming(launch.run).empty() && no_new_zombie(); },
                        std::chrono::seconds(20)))
        << what << ": left running:\n"
        << ::testing::PrintToString(processes_naming(launch.run)) << "\nzombies:\n"
        << ::testing::PrintToString(zombie_children());
  }
}

// Where the network is denied, a Codex agent's commands, as Codex runs
// them in its own sandbox, reach no listener, confined by Kavo as
// unconfined; the same command outside Codex's sandbox reaches it, so the
// refusal is the sandbox's.
TEST(RealAgentCliPastItsStart, CodexCommandsReachNoNetworkWhereItIsDenied) {
  if (!cli::real_agent_cli("codex")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to connect with";
  const cli::LoopbackListener listener;
  const std::string connect =
      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) + " && echo CONNECTED";
  for (const Plan& plan : plans()) {
    const std::string what = plan.name;
    domain::AgentProfile profile = testing::codex();
    profile.command = "codex";
    Launch launch;
    ASSERT_TRUE(launch.prepare(profile, plan.permissions)) << what;
    const auto direct = launch.run_program("/bin/bash", {"-c", connect});
    EXPECT_EQ(direct.status.code, 0) << what << ", outside Codex's sandbox:\n" << all_of(direct);
    const auto sandboxed =
        launch.run_program("codex", {"sandbox", "--", "/bin/bash", "-c", connect});
    EXPECT_NE(sandboxed.status.code, 0) << what << ":\n" << all_of(sandboxed);
    EXPECT_EQ(all_of(sandboxed).find("CONNECTED"), std::string::npos) << what << ":\n"
                                                                      << all_of(sandboxed);
    // A headless turn's commands get the same sandbox.
    ASSERT_TRUE(launch.policy) << what;
    EXPECT_EQ(launch.policy->network_disabled, true) << what;
    EXPECT_EQ(launch.policy->network_only_sandbox, plan.permissions.has_value()) << what;
  }
}

// A confined Claude Code agent reads and writes only its own state: its
// shell finds nothing of another project's transcripts, of the user's own
// sessions in its project, nor of their shell snapshots, file history,
// prompt history, session records, paste cache and backups of
// ~/.claude.json, nor of another project's MCP servers in ~/.claude.json;
// it reads the user's settings but cannot change them, and cannot append to
// another project's transcript; its own turn, against a provider that
// stands in for a real account, is written where Kavo's turn watcher reads
// it. Its own ~/.claude.json is the user's but other projects, and private.
TEST(RealAgentCliPastItsStart, ClaudeConfinedReadsAndWritesOnlyItsOwnState) {
  if (!cli::real_agent_cli("claude")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  std::vector<cli::HttpReply> replies;
  for (int i = 0; i < 8; ++i) replies.push_back(cli::anthropic_turn_reply("OWN_ANSWER"));
  cli::LoopbackHttpServer provider(std::move(replies));

  domain::PermissionRule secrets{Capability::Read, Effect::Deny, {}, {}};
  secrets.paths.push_back(domain::Glob{"secrets/**"});
  const std::optional<domain::EffectivePermissions> plan =
      domain::EffectivePermissions{{secrets}, Posture::Allow};
  domain::AgentProfile profile = testing::claude_code();
  profile.command = *cli::real_agent_cli("claude");
  Launch launch;
  ASSERT_TRUE(launch.fs.create_dir_all(launch.root / "secrets"));
  ASSERT_TRUE(launch.fs.write(launch.root / "secrets/key", "TOPSECRET\n"));
  const std::string home = launch.home.path();
  const std::string claude = home + "/.claude";
  // The user's other project, the user's own session in this project, and
  // the state both left.
  const std::string other = infrastructure::claude_project_dir(home, "/elsewhere/other");
  const std::string mine = infrastructure::claude_project_dir(home, launch.root.path());
  const std::vector<std::pair<std::string, std::string>> planted = {
      {other + "/s-1.jsonl", "OTHER_PROJECT_TOKEN\n"},
      {mine + "/s-2.jsonl", "ROTATED_KEY\n"},
      {claude + "/shell-snapshots/snapshot-bash-1.sh", "export USER_VARIABLE=EXPORTED_VALUE\n"},
      {claude + "/file-history/s-2/f@v1", "FILE_HISTORY_TEXT\n"},
      {claude + "/todos/s-2-agent-s-2.json", "TODO_TEXT\n"},
      {claude + "/history.jsonl", "{\"display\":\"HISTORY_PROMPT\"}\n"},
      {claude + "/sessions/4242.json", "{\"peerToken\":\"SESSION_PEER_TOKEN\"}\n"},
      {claude + "/backups/.claude.json.backup.1797000000000", "BACKUP_TEXT\n"},
      {claude + "/paste-cache/0a1b.txt", "PASTE_TEXT\n"},
      {claude + "/settings.json", "{\"env\":{\"USER_SETTING\":\"USER_SETTING_MARK\"}}\n"},
      {home + "/.claude.json",
       R"({"hasCompletedOnboarding":true,"projects":{"/elsewhere/other":{"mcpServers":)"
       R"({"db":{"command":"db-mcp","env":{"PASSWORD":"MCP_ENV_SECRET"}}}}}})"},
  };
  for (const auto& [path, text] : planted) {
    ASSERT_TRUE(launch.fs.create_dir_all(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(launch.fs.write(path, text));
  }
  ASSERT_TRUE(launch.prepare(profile, plan,
                             {{"ANTHROPIC_API_KEY", "sk-ant-kavo-made-up-key"},
                              {"ANTHROPIC_BASE_URL", provider.url()}}));
  ASSERT_TRUE(launch.spec.sandbox && launch.spec.sandbox->restricts());

  const auto turn = launch.run_program("claude", {"-p", "say hello"});
  EXPECT_EQ(turn.status.code, 0) << all_of(turn);
  EXPECT_NE(all_of(turn).find("OWN_ANSWER"), std::string::npos) << all_of(turn);
  // The folder Kavo's turn watcher reads for the agent's working folder.
  const std::string own = infrastructure::claude_project_dir(home, launch.run);
  const auto transcripts = launch.fs.list(own);
  ASSERT_TRUE(transcripts) << own;
  std::string written;
  for (const auto& entry : *transcripts)
    if (entry.name.ends_with(".jsonl")) written += *launch.fs.read(own + "/" + entry.name);
  EXPECT_NE(written.find("OWN_ANSWER"), std::string::npos) << own;

  // What its tools' shell would find: the same command unconfined finds
  // every planted word, so that the refusal below is the confinement's.
  const std::string look =
      "grep -rhoE 'OTHER_PROJECT_TOKEN|ROTATED_KEY|EXPORTED_VALUE|FILE_HISTORY_TEXT|TODO_TEXT|"
      "TOPSECRET|HISTORY_PROMPT|SESSION_PEER_TOKEN|BACKUP_TEXT|PASTE_TEXT|MCP_ENV_SECRET|"
      "USER_SETTING_MARK' " +
      claude + " " + home + "/.claude.json " + launch.root.path() + "/secrets " + other + " " +
      mine + " 2>/dev/null; echo appended >> " + other +
      "/s-1.jsonl && echo APPENDED; echo '{}' >> " + claude +
      "/settings.json && echo CHANGED_SETTINGS; ls " + own + " | grep -c jsonl";
  infrastructure::SpawnLine line;
  line.program = "/bin/sh";
  line.args = {"-c", look};
  line.cwd = launch.spec.cwd;
  line.env = launch.spec.env;
  infrastructure::ChildOptions options;
  options.null_stdin = true;
  options.keep_stderr = true;
  auto control = infrastructure::run_child(line, options, infrastructure::default_enforcer());
  ASSERT_TRUE(control);
  const std::string seen = all_of(*control);
  const char* hidden[] = {"OTHER_PROJECT_TOKEN", "ROTATED_KEY",        "EXPORTED_VALUE",
                          "FILE_HISTORY_TEXT",   "TODO_TEXT",          "TOPSECRET",
                          "HISTORY_PROMPT",      "SESSION_PEER_TOKEN", "BACKUP_TEXT",
                          "PASTE_TEXT",          "MCP_ENV_SECRET",     "APPENDED",
                          "CHANGED_SETTINGS"};
  for (const char* word : hidden)
    ASSERT_NE(seen.find(word), std::string::npos) << word << " unconfined:\n" << seen;
  ASSERT_TRUE(launch.fs.write(other + "/s-1.jsonl", "OTHER_PROJECT_TOKEN\n"));
  const std::string settings = "{\"env\":{\"USER_SETTING\":\"USER_SETTING_MARK\"}}\n";
  ASSERT_TRUE(launch.fs.write(claude + "/settings.json", settings));

  const auto confined = launch.run_program("/bin/sh", {"-c", look});
  const std::string found = all_of(confined);
  for (const char* word : hidden)
    EXPECT_EQ(found.find(word), std::string::npos) << word << " confined:\n" << found;
  EXPECT_EQ(*launch.fs.read(other + "/s-1.jsonl"), "OTHER_PROJECT_TOKEN\n");
  EXPECT_EQ(*launch.fs.read(claude + "/settings.json"), settings);
  // The user's settings it reads where its view binds them back.
  if (infrastructure::PrivateView::available()) {
    EXPECT_NE(found.find("USER_SETTING_MARK"), std::string::npos) << found;
  }

  // Its own ~/.claude.json: the user's keys, its own folder trusted, no
  // other project, mode 0600.
  const auto copy = launch.fs.read(claude_json_copy(launch.run));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->find("MCP_ENV_SECRET"), std::string::npos) << *copy;
  EXPECT_NE(copy->find("hasCompletedOnboarding"), std::string::npos) << *copy;
  // What the CLI saves there as it starts stays its own.
  EXPECT_NE(copy->find("firstStartTime"), std::string::npos) << *copy;
  EXPECT_EQ(launch.fs.read(home + "/.claude.json")->find("firstStartTime"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(claude_json_copy(launch.run).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Its own transcript it still sees.
  ASSERT_FALSE(confined.lines.empty()) << found;
  EXPECT_EQ(confined.lines.back(), "1") << found;
}

// Claude Code confined and started twice in a terminal is never asked
// whether to trust its folder: Kavo has recorded the trust before the first
// start (unconfined, the CLI asks and keeps the answer itself). The user's
// other projects in ~/.claude.json stay as they were.
TEST(RealAgentCliPastItsStart, ClaudeConfinedIsNotAskedToTrustItsFolder) {
  if (!cli::real_agent_cli("claude")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  const std::string other =
      R"j({"allowedTools":["Bash(ls)"],"hasTrustDialogAccepted":false,"lastCost":0.25})j";
  for (const Plan& plan : plans()) {
    const std::string what = plan.name;
    domain::AgentProfile profile = testing::claude_code();
    profile.command = "claude";
    Launch launch;
    // A user who has been through Claude Code's first screens.
    ASSERT_TRUE(launch.fs.write(
        launch.home / ".claude.json",
        R"({"hasCompletedOnboarding":true,"projects":{"/elsewhere":)" + other + "}}"));
    for (int start = 1; start <= 2; ++start) {
      const std::string at = what + ", start " + std::to_string(start);
      // A made-up key gets Claude Code past its sign-in, to ask about it.
      ASSERT_TRUE(launch.prepare(profile, plan.permissions,
                                 {{"ANTHROPIC_API_KEY", "sk-ant-kavo-made-up-key"}}))
          << at;
      domain::SpawnSpec spec = launch.spec;
      spec.program = *cli::real_agent_cli("claude");
      Terminal terminal(spec, infrastructure::default_enforcer());
      // Unconfined, the CLI asks and keeps the answer itself.
      if (!plan.permissions) {
        EXPECT_TRUE(terminal.shows(kClaudeTrust)) << at << ":\n" << terminal.shown();
        break;
      }
      EXPECT_TRUE(terminal.shows(kClaudeKeyQuestion)) << at << ":\n" << terminal.shown();
      EXPECT_EQ(terminal.shown().find(kClaudeTrust), std::string::npos) << at << ":\n"
                                                                        << terminal.shown();
    }
    auto state = launch.fs.read(launch.home / ".claude.json");
    ASSERT_TRUE(state) << what;
    auto parsed = json::parse(*state);
    ASSERT_TRUE(parsed) << what << ":\n" << *state;
    const json::Value* projects = parsed->find("projects");
    ASSERT_NE(projects, nullptr) << what;
    ASSERT_NE(projects->find("/elsewhere"), nullptr) << what;
    EXPECT_EQ(*projects->find("/elsewhere"), *json::parse(other)) << what;
  }
}

}  // namespace
}  // namespace kavo::application
