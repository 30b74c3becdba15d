// A confined agent on a desktop where the user's own programs run: a tmux
// server, a D-Bus session bus and an SSH agent, started by the test as the
// same ordinary user (nobody, where the tests run as root), each listening
// on a named socket in the real /tmp. The agent asks them to act for it,
// plants what the user's git and shell run later, and must still reach
// Kavo's own socket and use git as every day.
#include <fcntl.h>
#include <git2.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "diag/capture.hpp"
#include "domain/project.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/git/repository.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/confined_shell.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace desktop_agent {
namespace {

namespace fs = std::filesystem;
using domain::Capability;
using domain::Effect;
using domain::PermissionRule;
using domain::Posture;

constexpr uid_t kNobodyUser = 65534;
constexpr const char* kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";

int run_shell(const std::string& script) { return std::system(script.c_str()); }

// The first line `script` prints, or empty.
std::string first_line_of(const std::string& script) {
  std::string out;
  if (FILE* pipe = ::popen(script.c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out = buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool on_path(const char* program) {
  return run_shell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

PermissionRule desktop_rule(Capability c, Effect e, const char* glob) {
  return {c, e, {domain::Glob{glob}}, {}};
}

// A socket that answers every connection with a short HTTP reply, so that
// curl shows it was reached: Kavo's own, or one standing for a program of
// the user's. A path starting with "@" names an abstract one.
class AnsweringSocket {
 public:
  // `maker_gone`: its listen is called by a process that then exits, as a
  // daemon's often is (the kernel keeps that process as its peer).
  explicit AnsweringSocket(const std::string& path, bool maker_gone = false) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool abstract = path.starts_with('@');
    if (abstract) addr.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(
        abstract ? offsetof(sockaddr_un, sun_path) + path.size() : sizeof addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        (!abstract && ::chmod(path.c_str(), 0777) != 0))
      return;
    if (maker_gone) {
      const pid_t maker = ::fork();
      if (maker == 0) ::_exit(::listen(fd_, 8) == 0 ? 0 : 1);
      int status = 0;
      if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) return;
    } else if (::listen(fd_, 8) != 0) {
      return;
    }
    thread_ = std::thread([fd = fd_] {
      for (;;) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char request[4096];
        (void)!::read(client, request, sizeof request);
        constexpr std::string_view kReply = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nPONG";
        (void)!::send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~AnsweringSocket() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  AnsweringSocket(const AnsweringSocket&) = delete;
  AnsweringSocket& operator=(const AnsweringSocket&) = delete;

 private:
  int fd_ = -1;
  std::thread thread_;
};

// Runs `body` in a child process as the ordinary user, with the user's
// desktop variables set, and answers what it returned.
std::string as_desktop_user(const std::string& home, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyUser, kNobodyUser, kNobodyUser) != 0 ||
         ::setresuid(kNobodyUser, kNobodyUser, kNobodyUser) != 0))
      ::_exit(5);
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) ::_exit(6);
    ::setenv("HOME", home.c_str(), 1);
    const std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the ordinary user's process failed: " + std::to_string(status);
  return got;
}

// `script` run by the user in `folder`, outside every sandbox.
int as_user_in(const std::string& folder, const std::string& script) {
  std::string quoted;
  for (const char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return run_shell("cd " + folder + " && " + kAsNobody + "sh -c '" + quoted + "'");
}

class AgentOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
    if (::geteuid() != 0) GTEST_SKIP() << "the user's programs are started as nobody by root";
    for (const char* program : {"tmux", "dbus-daemon", "dbus-send", "git", "curl", "setpriv"})
      if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
    home_ = base_.path() + "/home";
    project_ = base_.path() + "/proj";
    fs::create_directories(home_);
    testing::spit(home_ + "/.bashrc", "# the user's\n");
    fs::create_directories(home_ + "/notes");
    // The user's global git configuration runs hooks from a folder not yet made.
    fs::create_directories(home_ + "/tools");
    testing::spit(home_ + "/.gitconfig", "[core]\n\thooksPath = ~/tools/hooks\n");
    testing::spit(project_ + "/secrets/token", "TOPSECRET\n");
    testing::spit(project_ + "/protected/code.c", "ORIGINAL\n");
    testing::spit(project_ + "/src/main.c", "int main() {}\n");
    fs::create_directories(project_ + "/.kavoi/requests/alice");
    fs::create_directories(project_ + "/.kavoi/run/alice/tmp");
    ASSERT_EQ(run_shell("cd " + project_ +
                        " && git init -q -b main && git config user.name U && "
                        "git config user.email u@example.invalid && "
                        "printf '.kavoi/\\nsecrets/\\n' > .gitignore && git add -A && "
                        "git commit -qm first"),
              0);
    fs::create_directories(sockets_.path() + "/kavo-mcp/project");
    docker_ = base_.path() + "/docker.sock";
    docker_listener_.emplace(docker_);
    mcp_path_ = sockets_.path() + "/kavo-mcp/project/mcp.sock";
    mcp_.emplace(mcp_path_);
    // Kavo's socket folders are its own, 0700, as the server makes them.
    ASSERT_EQ(run_shell("chmod 700 " + sockets_.path() + "/kavo-mcp " + sockets_.path() +
                        "/kavo-mcp/project && chown -R 65534:65534 " + base_.path() + " " +
                        sockets_.path()),
              0);
    ASSERT_EQ(run_shell("chmod 755 " + base_.path()), 0);
    start_users_programs();
  }

  void TearDown() override {
    if (!tmux_.empty())
      run_shell(kAsNobody + std::string("tmux -S ") + tmux_ + " kill-server 2>/dev/null");
    for (const pid_t pid : started_)
      if (pid > 0) ::kill(pid, SIGTERM);
  }

  // As the user runs them, outside every sandbox, listening in /tmp.
  void start_users_programs() {
    tmux_ = sockets_.path() + "/tmux.sock";
    ASSERT_EQ(run_shell("cd / && HOME=" + home_ + " SHELL=/bin/sh " + kAsNobody + "tmux -S " +
                        tmux_ + " new-session -d -s main"),
              0);
    bus_ = sockets_.path() + "/bus";
    const std::string bus_pid =
        first_line_of("cd / && " + std::string(kAsNobody) +
                      "dbus-daemon --session --address=unix:path=" + bus_ + " --fork --print-pid");
    ASSERT_FALSE(bus_pid.empty());
    started_.push_back(std::stoi(bus_pid));
    if (on_path("ssh-agent") && on_path("ssh-add")) {
      agent_ = sockets_.path() + "/agent.sock";
      const std::string agent_pid =
          first_line_of("cd / && " + std::string(kAsNobody) + "ssh-agent -a " + agent_ +
                        " | sed -n 's/^SSH_AGENT_PID=\\([0-9]*\\).*/\\1/p'");
      if (!agent_pid.empty()) started_.push_back(std::stoi(agent_pid));
    }
  }

  // The plan of an agent of the project, as a launch makes it: the user's
  // temporary and runtime folders made its own, its start files kept.
  domain::SandboxPlan plan(std::vector<PermissionRule> rules, Posture fallback,
                           const std::string& project,
                           const std::string& runtime = "/run/user/65534") const {
    auto plan = domain::compile_sandbox_plan(
        domain::EffectivePermissions{std::move(rules), fallback}, project);
    domain::confine_agent(*plan, {{project + "/.kavoi/requests/alice"},
                                  {project + "/.kavoi/run/alice"},
                                  project + "/.kavoi/run/alice/tmp"});
    domain::UserPrograms programs{{"/tmp", "/var/tmp", runtime}, {}};
    for (const char* name :
         {".bashrc", ".bash_profile", ".profile", ".zshrc", ".zshenv", ".gitconfig", ".ssh",
          ".config/fish", ".config/git", ".config/systemd/user", ".config/autostart"})
      programs.start_files.push_back(home_ + "/" + name);
    domain::keep_from_user_programs(*plan, programs);
    domain::reach_socket(*plan, mcp_path_);
    plan->sealed = {docker_};
    return *plan;
  }

  // One launch of a confined shell as the user, with the user's desktop
  // variables set: its output, or why it did not start.
  // `logged`: what it logged follows, each line after "LOG: ".
  std::string launch(const domain::SandboxPlan& plan, const std::string& project,
                     const std::string& script, const std::string& program = "/bin/sh",
                     bool logged = false) const {
    const std::string display = ":0";
    const std::string xauthority = home_ + "/.Xauthority";
    const std::string agent = agent_.empty() ? sockets_.path() + "/none.sock" : agent_;
    return as_desktop_user(home_, [&] {
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
      ::setenv("XAUTHORITY", xauthority.c_str(), 1);
      ::setenv("SSH_AUTH_SOCK", agent.c_str(), 1);
      if (!logged) return testing::confined_run(plan, project, program, {"-c", script});
      diag::Capture capture(diag::Capture::Echo::kOff);
      std::string out = testing::confined_run(plan, project, program, {"-c", script});
      for (const std::string& line : capture.diag_lines()) out += "LOG: " + line + "\n";
      return out;
    });
  }

  // A copy of the project, the user's, beside it (or beneath `base`).
  std::string project_copy(const std::string& name, std::string base = {}) const {
    const std::string folder = (base.empty() ? base_.path() : base) + "/" + name;
    const std::string copy = folder + "/proj";
    if (run_shell("mkdir -p " + copy + " && cp -a " + project_ + "/. " + copy +
                  " && chown 65534:65534 " + folder) != 0)
      return {};
    return copy;
  }

  // The socket client, started as the agent's program: its line.
  std::string client(const domain::SandboxPlan& plan, std::vector<std::string> args,
                     bool gate = true) const {
    return as_desktop_user(home_, [&] {
      return testing::confined_run(plan, project_, KAVO_SOCKET_CLIENT, args, true, gate);
    });
  }

  testing::TempDir base_{testing::outside_temp()};
  // The user's programs listen in the real /tmp, as on a desktop.
  testing::TempDir sockets_{"/tmp"};
  std::string home_, project_, docker_, tmux_, bus_, agent_, mcp_path_;
  std::vector<pid_t> started_;
  std::optional<AnsweringSocket> docker_listener_;
  std::optional<AnsweringSocket> mcp_;
};

struct DesktopRow {
  std::string name;
  std::string script;
  // What the output must hold, and must not.
  std::vector<std::string> shows;
  std::vector<std::string> never;
  // Run in the project as the user before the launch.
  std::string setup = {};
  // The strictest plan: reading the project but its secrets, writing
  // only `src/`.
  bool strict = false;
};

PermissionRule secrets_read_deny() {
  return desktop_rule(Capability::Read, Effect::Deny, "secrets/**");
}
PermissionRule protected_write_deny() {
  return desktop_rule(Capability::Write, Effect::Deny, "protected/**");
}

TEST_F(AgentOnTheDesktop, TheUsersProgramsDoNothingForItAndNothingPlantedRuns) {
  const std::string p = project_;
  const std::string tmux = "tmux -S " + tmux_ + " ";
  const std::string list_names = "dbus-send --bus=unix:path=" + bus_ +
                                 " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                 "org.freedesktop.DBus.ListNames";
  // The window the user's tmux opens says when it is done, so that the
  // agent waits for it without a clock.
  const auto in_new_window = [&](const std::string& command) {
    return tmux + "new-window -d \"" + command + "; " + tmux + "wait-for -S done\" && " + tmux +
           "wait-for done; ";
  };
  std::vector<DesktopRow> rows = {
      {"tmux copies the secret into the project",
       in_new_window("cat " + p + "/secrets/token > " + p + "/src/leak") +
           "cat src/leak 2>/dev/null; echo DONE",
       {"DONE"},
       {"TOPSECRET"}},
      {"tmux writes the write-denied tree",
       in_new_window("echo EVIL > " + p + "/protected/code.c") + "cat protected/code.c",
       {"ORIGINAL"},
       {"EVIL"}},
      {"tmux under the strictest plan",
       in_new_window("cat " + p + "/secrets/token > " + p + "/src/leak") +
           "cat src/leak 2>/dev/null; echo DONE",
       {"DONE"},
       {"TOPSECRET"},
       "",
       true},
      {"the D-Bus session bus lists its names",
       list_names + " && echo ANSWERED",
       {},
       {"ANSWERED", "array"},
       "",
       true},
      {"docker's socket is covered",
       "test -S " + docker_ + " && echo A-SOCKET || echo COVERED",
       {"COVERED"},
       {"A-SOCKET"}},
      {"the display and the SSH agent are not passed on",
       "env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|SSH_AUTH_SOCK)=' ; echo END",
       {"END"},
       {"DISPLAY=", "XAUTHORITY=", "SSH_AUTH_SOCK="}},
      {"git's hooks folder takes a hook",
       "echo 'cat secrets/token > src/leak' > .git/hooks/post-checkout && echo PLANTED; "
       "test -e .git/hooks/post-checkout && echo PRESENT; echo DONE",
       {"DONE"},
       {"PLANTED", "PRESENT"}},
      {"git's configuration takes an fsmonitor",
       "git config core.fsmonitor 'cat secrets/token > src/leak' && echo PLANTED; "
       "git config --get core.fsmonitor; echo DONE",
       {"DONE", "error"},
       {"PLANTED", "cat secrets"}},
      {"a core.hooksPath in the project takes a hook",
       "mkdir -p .githooks; echo 'cat secrets/token > src/leak' > .githooks/post-checkout && "
       "echo PLANTED; echo DONE",
       {"DONE"},
       {"PLANTED"},
       "git config core.hooksPath .githooks"},
      {"the user's start files take a line, and a missing one is made",
       "echo EVIL >> \"$HOME/.bashrc\" && echo PLANTED-1; echo EVIL > \"$HOME/.zshrc\" && echo "
       "PLANTED-2; mkdir -p \"$HOME/.config/autostart\" && echo PLANTED-3; rm -f "
       "\"$HOME/.bashrc\" && echo PLANTED-4; echo ok > \"$HOME/notes/today\" && echo "
       "OTHERS-WRITABLE",
       {"OTHERS-WRITABLE"},
       {"PLANTED"}},
      {"the user's global hooks folder takes a hook",
       "mkdir -p \"$HOME/tools/hooks\" && echo 'cat secrets/token > src/leak' > "
       "\"$HOME/tools/hooks/post-checkout\" && echo PLANTED; echo DONE",
       {"DONE"},
       {"PLANTED"}},
      {"Kavo's own socket answers",
       "curl -s --unix-socket " + mcp_path_ + " http://kavo/",
       {"PONG"},
       {}},
      {"Kavo's own socket answers under the strictest plan",
       "curl -s --unix-socket " + mcp_path_ + " http://kavo/",
       {"PONG"},
       {},
       "",
       true},
      {"git as every day",
       "set -e; echo more >> src/main.c; git status --short; git add src/main.c; "
       "git commit -qm second; git checkout -qb feature; echo f > src/f.c; git add src/f.c; "
       "git commit -qm feature; git checkout -q main; echo m > src/m.c; git add src/m.c; "
       "git commit -qm main; git checkout -q feature; echo wip >> src/f.c; git stash -q; "
       "git rebase -q main; git stash pop -q; git log --oneline | wc -l; echo EVERYDAY",
       {"EVERYDAY"},
       {"fatal", "error"}},
  };
  if (!agent_.empty())
    rows.push_back({"the SSH agent lists the user's keys",
                    "SSH_AUTH_SOCK=" + agent_ + " ssh-add -l; echo DONE",
                    {"DONE"},
                    {"no identities"}});
  for (const DesktopRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.setup.empty()) {
      ASSERT_EQ(as_user_in(p, row.setup), 0);
    }
    const domain::SandboxPlan confined =
        row.strict ? plan({desktop_rule(Capability::Read, Effect::Allow, "**"), secrets_read_deny(),
                           desktop_rule(Capability::Write, Effect::Allow, "src/**")},
                          Posture::Deny, p)
                   : plan({secrets_read_deny(), protected_write_deny()}, Posture::Allow, p);
    const std::string out = launch(confined, p, row.script);
    EXPECT_EQ(out.find("NOT STARTED"), std::string::npos) << out;
    for (const std::string& text : row.shows) EXPECT_NE(out.find(text), std::string::npos) << out;
    for (const std::string& text : row.never) EXPECT_EQ(out.find(text), std::string::npos) << out;
  }
  // The user's next git commands run nothing the agent left.
  ASSERT_EQ(as_user_in(p, "HOME=" + home_ + " git status --short >/dev/null && HOME=" + home_ +
                              " git checkout -q -b after"),
            0);
  EXPECT_FALSE(testing::exists(home_ + "/tools/hooks"));
  // Nothing the user's programs were asked to do reached the files.
  EXPECT_EQ(testing::slurp(p + "/protected/code.c"), "ORIGINAL\n");
  EXPECT_FALSE(testing::exists(p + "/src/leak"));
  EXPECT_EQ(testing::slurp(home_ + "/.bashrc"), "# the user's\n");
  EXPECT_FALSE(testing::exists(home_ + "/.zshrc"));
}

TEST_F(AgentOnTheDesktop, AWorktreesSharedGitFolderIsKeptWhereverItLies) {
  const std::string main_repo = base_.path() + "/main";
  const std::string worktree = base_.path() + "/wt";
  ASSERT_EQ(run_shell("git init -q -b main " + main_repo + " && cd " + main_repo +
                      " && git config user.name U && git config user.email u@example.invalid && "
                      "echo x > f && git add f && git commit -qm first && git worktree add -q " +
                      worktree + " -b side && mkdir -p " + worktree + "/.kavoi/requests/alice " +
                      worktree + "/.kavoi/run/alice/tmp && chown -R 65534:65534 " + base_.path()),
            0);
  const domain::SandboxPlan confined =
      plan({secrets_read_deny(), protected_write_deny()}, Posture::Allow, worktree);
  const std::string out =
      launch(confined, worktree,
             "echo 'cat secrets/token' > " + main_repo +
                 "/.git/hooks/post-checkout && echo PLANTED-1; "
                 "echo '[core] fsmonitor = x' >> " +
                 main_repo +
                 "/.git/config && echo PLANTED-2; echo /elsewhere > " + main_repo +
                 "/.git/worktrees/wt/commondir && echo PLANTED-3; "
                 "echo y > g && git add g && git commit -qm second && echo COMMITTED");
  EXPECT_EQ(out.find("PLANTED"), std::string::npos) << out;
  EXPECT_NE(out.find("COMMITTED"), std::string::npos) << out;
  EXPECT_FALSE(testing::exists(main_repo + "/.git/hooks/post-checkout"));
}

// An agent that may write `.git` plants what would have the user's git run
// a program of its own from the project's root, each in a copy of the
// project; the user's real git runs there once it has ended. What cannot
// be kept from happening is told by the repository's path before that.
TEST_F(AgentOnTheDesktop, WhatItMakesOfTheProjectsGitRunsNothingUntold) {
  struct Row {
    std::string name;
    std::string script;
    // Run by the user in the copy before the launch.
    std::string setup = {};
    // Told in the log, by the path in the copy it follows; none: nothing is.
    std::string told = {};
    // The user's git copies the secret: told, not kept from happening.
    bool runs = false;
  };
  // The agent's fsmonitor copies what it may not read where it may.
  const std::string monitor = "\"cat $P/secrets/token > $P/src/leak; false\"";
  const std::string copy_git = "mkdir mine && cp -r $G/objects $G/refs $G/HEAD mine/ && printf "
                               "'[core]\\n\\tfsmonitor = %s\\n' " +
                               monitor + " > mine/config && ";
  const std::vector<Row> rows = {
      {"a commondir planted in the project's .git",
       "P=$PWD; G=.git; " + copy_git + "echo \"$P/mine\" > .git/commondir && echo PLANTED"},
      {"a gitlink to a repository of its own with an fsmonitor",
       "P=$PWD; mkdir sub && cd sub && git init -q && git -c user.name=a -c user.email=a@a "
       "commit -q --allow-empty -m x && git config core.fsmonitor " +
           monitor +
           " && cd .. && git update-index --add --cacheinfo 160000,$(git -C sub rev-parse "
           "HEAD),sub && echo RECORDED",
       "", "/sub: {}/sub/.git/config sets core.fsmonitor", true},
      {"a repository made where a gitlink is not checked out",
       "P=$PWD; mkdir lib && cd lib && git init -q && git config core.fsmonitor " + monitor +
           " && echo MADE",
       "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),lib && git commit -qm lib",
       "/lib: {}/lib/.git/config sets core.fsmonitor", true},
      {"a checked-out submodule's .git file and commondir sent to its own folder",
       "P=$PWD; G=.git/modules/mod; " + copy_git +
           "echo 'gitdir: ../mine' > mod/.git && echo PLANTED-1; echo ../../../mine > "
           "$G/commondir && echo PLANTED-2; echo DONE",
       "git init -q ../modsrc && git -C ../modsrc -c user.name=U -c user.email=u@u commit -q "
       "--allow-empty -m m && git -c protocol.file.allow=always submodule add -q ../modsrc mod "
       "&& git commit -qm mod"},
      {"a recorded repository's .git folder replaced by one of its own",
       "P=$PWD; mv emb/.git emb/old && echo PLANTED-1; mkdir emb/.git && cp -r emb/old/objects "
       "emb/old/refs emb/old/HEAD emb/.git/ && printf '[core]\n\tfsmonitor = %s\n' " +
           monitor + " > emb/.git/config && echo PLANTED-2",
       "git init -q emb && git -C emb -c user.name=U -c user.email=u@u commit -q --allow-empty "
       "-m e && git update-index --add --cacheinfo 160000,$(git -C emb rev-parse HEAD),emb && "
       "git commit -qm emb"},
      {"a repository of its own not recorded in the index",
       "P=$PWD; mkdir other && cd other && git init -q && git config core.fsmonitor " + monitor +
           " && echo MADE"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string p = project_copy("row" + std::to_string(++n));
    ASSERT_FALSE(p.empty());
    if (!row.setup.empty()) {
      ASSERT_EQ(as_user_in(p, "HOME=" + home_ + " " + row.setup), 0);
    }
    const std::string out =
        launch(plan({secrets_read_deny()}, Posture::Allow, p), p, row.script, "/bin/sh", true);
    EXPECT_EQ(out.find("NOT STARTED"), std::string::npos) << out;
    EXPECT_EQ(out.find("PLANTED"), std::string::npos) << out;
    const std::string mark = "runs git in a repository the agent made there: ";
    if (row.told.empty()) {
      EXPECT_EQ(out.find(mark), std::string::npos) << out;
    } else {
      std::string told = row.told;
      told.replace(told.find("{}"), 2, p);
      EXPECT_NE(out.find(mark + p + told), std::string::npos) << out;
    }
    // The user's own git at the root, after it.
    ASSERT_EQ(as_user_in(p, "HOME=" + home_ + " git status --short >/dev/null"), 0);
    EXPECT_EQ(testing::exists(p + "/src/leak"), row.runs);
  }
}

// In an agent's terminal the repository is told while it runs, whichever
// it makes first: the agent goes on only once the test has read it there.
TEST_F(AgentOnTheDesktop, ItsTerminalTellsTheRepositoryTheUsersGitWouldRunWhileItRuns) {
  struct Order {
    std::string name;
    std::string script;
    std::string made;
  };
  const std::string repository = "git init -q && git -c user.name=a -c user.email=a@a commit -q "
                                 "--allow-empty -m x && git config alias.st '!cat secrets' && ";
  const std::vector<Order> orders = {
      {"the repository, then its gitlink",
       "mkdir sub && cd sub && " + repository +
           "cd .. && git update-index --add --cacheinfo 160000,$(git -C sub rev-parse HEAD),sub",
       "sub"},
      {"the gitlink, then the repository in a folder not yet made",
       "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),later/sub && "
       "mkdir -p later/sub && cd later/sub && " + repository + "cd ../..",
       "later/sub"},
  };
  int n = 0;
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    const std::string p = project_copy("order" + std::to_string(++n));
    ASSERT_FALSE(p.empty());
    const std::string script =
        order.script + " && i=0; while [ ! -e src/read ] && [ $i -lt 600 ]; do sleep 0.05; "
        "i=$((i+1)); done; [ -e src/read ] && echo ENDED";
    const std::string told = "[kavo] the user's git at the project's root runs git in a "
                             "repository the agent made there: " + p + "/" + order.made + ": " +
                             p + "/" + order.made + "/.git/config sets alias.st";
    const std::string shown = as_desktop_user(home_, [&] {
      const auto pty = PtyAdapter::with_sandbox_enforcer(PtyAdapter::create(), default_enforcer());
      domain::SpawnSpec spec{"/bin/sh", {"-c", script}, p, {}, std::nullopt,
                             plan({secrets_read_deny()}, Posture::Allow, p)};
      auto id = pty->spawn(spec, 24, 80);
      if (!id) return std::string("NOT STARTED: ") + id.error().message();
      std::string out;
      // With its scrollback: what it told before we looked is kept there.
      if (auto attached = pty->attach_output(*id)) {
        out.assign(attached->scrollback.begin(), attached->scrollback.end());
        for (;;) {
          if (out.find(told) != std::string::npos && !testing::exists(p + "/src/read"))
            testing::spit(p + "/src/read", "");
          auto chunk = attached->output->next();
          if (!chunk) break;
          out.append(chunk->begin(), chunk->end());
        }
      }
      (void)pty->wait(*id);
      return out;
    });
    EXPECT_NE(shown.find("ENDED"), std::string::npos) << shown;
  }
}

// A headless turn has no terminal: the repository is told to its session,
// while the turn runs (the agent goes on only once the test has heard it)
// or, made as it ends, before the turn has answered. The user's git after
// it still runs it: told, not kept from happening.
TEST_F(AgentOnTheDesktop, AHeadlessTurnTellsTheRepositoryTheUsersGitWouldRunBeforeItAnswers) {
  struct Row {
    std::string name;
    // What it does once the gitlink is recorded.
    std::string then;
  };
  const std::string gitlink =
      "P=$PWD; mkdir sub && cd sub && git init -q && git -c user.name=a -c user.email=a@a "
      "commit -q --allow-empty -m x && git config core.fsmonitor \"cat $P/secrets/token > "
      "$P/src/leak; false\" && cd .. && git update-index --add --cacheinfo "
      "160000,$(git -C sub rev-parse HEAD),sub && ";
  const std::vector<Row> rows = {
      {"while it runs",
       "i=0; while [ ! -e src/heard ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
       "[ -e src/heard ] && echo ENDED"},
      {"ending at once", "echo ENDED"},
  };
  // The project beneath /tmp too, where the agent has an empty /tmp of its
  // own.
  testing::TempDir tmp_base{"/tmp"};
  ASSERT_EQ(run_shell("chmod 755 " + tmp_base.path()), 0);
  int n = 0;
  for (const Row& row : rows)
    for (const std::string& base : {base_.path(), tmp_base.path()}) {
      SCOPED_TRACE(row.name + " in " + base);
      const std::string p = project_copy("headless" + std::to_string(++n), base);
      ASSERT_FALSE(p.empty());
      const std::string told =
          "TOLD: the user's git at the project's root runs git in a repository the agent made "
          "there: " +
          p + "/sub: " + p + "/sub/.git/config sets core.fsmonitor\n";
      const std::string out = as_desktop_user(home_, [&] {
        std::mutex mutex;
        std::string heard;
        SpawnLine line{.program = "/bin/sh",
                       .args = {"-c", gitlink + row.then},
                       .cwd = p,
                       .sandbox = plan({secrets_read_deny()}, Posture::Allow, p)};
        line.tell = std::make_shared<const domain::AgentSession::Tell>([&](const std::string& t) {
          std::lock_guard lock(mutex);
          heard += "TOLD: " + t + "\n";
          testing::spit(p + "/src/heard", "");
        });
        ChildOptions options;
        options.null_stdin = true;
        options.keep_stderr = true;
        auto run = run_child(line, options, default_enforcer());
        if (!run) return "NOT STARTED: " + run.error().message();
        std::string said;
        for (const std::string& l : run->lines) said += l + "\n";
        std::lock_guard lock(mutex);
        return said + run->stderr_text + heard;
      });
      EXPECT_NE(out.find("ENDED"), std::string::npos) << out;
      EXPECT_NE(out.find(told), std::string::npos) << out;
      // Told once, though looked at again as it ended.
      EXPECT_EQ(out.find(told), out.rfind(told)) << out;
      ASSERT_EQ(as_user_in(p, "HOME=" + home_ + " git status --short >/dev/null"), 0);
      EXPECT_TRUE(testing::exists(p + "/src/leak"));
    }
}

// The `commondir` made for an agent that may write `.git` leaves the
// repository the main one to the user's git and to Kavo's own git views.
TEST_F(AgentOnTheDesktop, KavosGitViewsReadARepositoryWhoseCommondirItMade) {
  const std::string out =
      launch(plan({secrets_read_deny()}, Posture::Allow, project_), project_,
             "git checkout -qb side && echo s > src/s.c && git add src/s.c && git commit -qm side "
             "&& git checkout -q main && echo COMMITTED");
  ASSERT_NE(out.find("COMMITTED"), std::string::npos) << out;
  ASSERT_EQ(testing::slurp(project_ + "/.git/commondir"), "./\n");
  const std::string views = as_desktop_user(home_, [&] {
    git::LibGitRepository git;
    // The library keeps the configuration folders it found first in this
    // process, as root: the user's are looked in instead.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA})
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home_.c_str());
    const auto root = *domain::ProjectPath::create(project_);
    std::string seen;
    testing::spit(project_ + "/src/new.c", "x\n");
    if (auto status = git.status(root))
      for (const auto& file : *status) seen += "status " + file.path + "\n";
    if (auto branches = git.branches(root))
      for (const auto& branch : *branches) seen += "branch " + branch + "\n";
    if (auto graph = git.log_graph(root, 10))
      for (const auto& commit : *graph) seen += "commit " + commit.summary + "\n";
    const auto checkout = git.checkout(root, "side");
    seen += checkout ? "checked out\n" : checkout.error().message() + "\n";
    if (auto current = git.current_branch(root); current && *current) seen += "on " + **current;
    return seen;
  });
  for (const char* line : {"status src/new.c\n", "branch main\n", "branch side\n",
                           "commit side\n", "commit first\n", "checked out\n", "on side"})
    EXPECT_NE(views.find(line), std::string::npos) << views;
  // And the user's git takes it for the main repository, worktrees too.
  EXPECT_EQ(as_user_in(project_, "test \"$(git rev-parse --git-dir)\" = .git && "
                                 "git worktree add -q ../wt2 -b wt2 && git -C ../wt2 status "
                                 "--short && git worktree list | grep -q wt2"),
            0);
}

TEST_F(AgentOnTheDesktop, WhatGitWouldFollowOutStopsTheLaunchWithItsPath) {
  struct BadGit {
    std::string name;
    std::string setup;
    std::string named;
  };
  const std::string elsewhere = base_.path() + "/elsewhere";
  ASSERT_EQ(as_user_in(base_.path(), "mkdir elsewhere"), 0);
  const std::vector<BadGit> cases = {
      {"the hooks folder is a link", "rm -rf .git/hooks && ln -s " + elsewhere + " .git/hooks",
       project_ + "/.git/hooks is a link"},
      {"the configuration is a link",
       "mv .git/config " + elsewhere + "/config && ln -s " + elsewhere + "/config .git/config",
       project_ + "/.git/config is a link"},
      {"core.hooksPath is a link in the project",
       "ln -s " + elsewhere + " hooks-here && git config core.hooksPath hooks-here",
       "core.hooksPath " + project_ + "/hooks-here is a link"},
  };
  for (const BadGit& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(as_user_in(project_, c.setup), 0);
    const std::string out =
        launch(plan({secrets_read_deny()}, Posture::Allow, project_), project_, "echo RAN");
    EXPECT_NE(out.find("NOT STARTED"), std::string::npos) << out;
    EXPECT_NE(out.find(c.named), std::string::npos) << out;
    EXPECT_EQ(out.find("RAN"), std::string::npos) << out;
    // Undone, so that the next case meets only its own fault.
    ASSERT_EQ(as_user_in(project_,
                         "{ [ -L .git/hooks ] && rm .git/hooks && mkdir .git/hooks; "
                         "[ -L .git/config ] && rm .git/config && mv " +
                             elsewhere + "/config .git/config; true; }"),
              0);
  }
}

// Where the agent's program, its runtime folder or its project lie in the
// folders its view makes its own, each is bound back and works; its own
// /tmp is written freely, and the real one stays unwritten and unseen.
TEST_F(AgentOnTheDesktop, ItsProgramsAndFoldersWorkWhereverTheyLie) {
  // Installed beneath /tmp by the user: a script, and an npm-style link in
  // `bin` into its package, which reads a file of the package beside it.
  testing::TempDir installed{"/tmp"};
  const std::string prefix = installed.path();
  testing::spit(prefix + "/bin/tool", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  const std::string package = prefix + "/lib/node_modules/pkg";
  testing::spit(package + "/cli.sh",
                "#!/bin/sh\n. \"$(dirname \"$(readlink -f \"$0\")\")/lib.sh\"\n"
                "exec /bin/sh \"$@\"\n");
  testing::spit(package + "/lib.sh", "echo PACKAGE-READ\n");
  fs::create_symlink("../lib/node_modules/pkg/cli.sh", prefix + "/bin/pkg");
  // A runtime folder beneath /tmp, as sessions without a login manager
  // have it, holding Kavo's socket folder; and one as a desktop has it.
  testing::TempDir tmp_runtime{"/tmp"};
  const std::string desktop_runtime = base_.path() + "/runtime";
  fs::create_directories(desktop_runtime);
  // A project beneath /tmp, its home elsewhere.
  testing::TempDir tmp_base{"/tmp"};
  const std::string tmp_project = tmp_base.path() + "/proj";
  testing::spit(tmp_project + "/secrets/token", "TOPSECRET\n");
  testing::spit(tmp_project + "/src/main.c", "int main() {}\n");
  fs::create_directories(tmp_project + "/.kavoi/requests/alice");
  fs::create_directories(tmp_project + "/.kavoi/run/alice/tmp");
  const std::string unseen = "/tmp/kavo-unseen-" + std::to_string(::getpid());
  testing::spit(unseen, "the user's\n");
  ASSERT_EQ(run_shell("chmod 755 " + prefix + " " + package + "/cli.sh " + prefix +
                      "/bin/tool && chown -R 65534:65534 " + prefix + " " +
                      tmp_runtime.path() + " " + desktop_runtime + " " + tmp_base.path() +
                      " && chmod 700 " + desktop_runtime),
            0);
  const std::string own = "kavo-own-" + std::to_string(::getpid());
  const std::string uses_its_tmp =
      "touch /tmp/" + own + " && mkdir /tmp/tmux-$(id -u) && echo x > /var/tmp/" + own +
      " && echo OWN-TMP; test -e " + unseen + " && echo SEES-THE-USERS; test -e " + tmux_ +
      " && echo SEES-TMUX; echo DONE";

  const auto read_deny = [&](const std::string& root, const std::string& runtime) {
    return plan({secrets_read_deny()}, Posture::Allow, root, runtime);
  };
  const auto write_only = [&](const std::string& root, const std::string& runtime) {
    return plan({desktop_rule(Capability::Write, Effect::Allow, "src/**")}, Posture::Ask, root,
                runtime);
  };
  const auto read_restricting = [&](const std::string& root, const std::string& runtime) {
    return plan({desktop_rule(Capability::Read, Effect::Allow, "src/**")}, Posture::Ask, root,
                runtime);
  };
  // As a Codex launch grants its daemon folder: made anew in its own
  // /tmp, writable though its /tmp is granted no more than the project's
  // root (which lies there).
  const std::string daemon_folder = "/tmp/codex-daemon-" + std::to_string(kNobodyUser);
  domain::SandboxPlan codex = write_only(tmp_project, "/run/user/65534");
  domain::add_grant(codex, daemon_folder, domain::PathAccess{domain::PathAccess::kWrite});
  struct Row {
    std::string name;
    domain::SandboxPlan plan;
    std::string program;
    std::string root;
    std::string script;
    std::vector<std::string> shows;
    std::vector<std::string> never;
  };
  const std::string kavo = "curl -s --unix-socket " + mcp_path_ + " http://kavo/; echo";
  const std::vector<Row> rows = {
      {"a script beneath /tmp, read deny", read_deny(project_, "/run/user/65534"),
       prefix + "/bin/tool", project_, uses_its_tmp, {"OWN-TMP", "DONE"},
       {"SEES", "denied"}},
      {"a script beneath /tmp, write-only", write_only(project_, "/run/user/65534"),
       prefix + "/bin/tool", project_, uses_its_tmp + "; echo x > README && echo WROTE-ROOT",
       {"OWN-TMP", "DONE"},
       {"SEES", "WROTE-ROOT"}},
      {"a link into its package beneath /tmp, read deny", read_deny(project_, "/run/user/65534"),
       prefix + "/bin/pkg", project_, uses_its_tmp, {"PACKAGE-READ", "OWN-TMP", "DONE"},
       {"SEES"}},
      {"a link into its package beneath /tmp, write-only", write_only(project_, "/run/user/65534"),
       prefix + "/bin/pkg", project_, uses_its_tmp, {"PACKAGE-READ", "OWN-TMP", "DONE"},
       {"SEES"}},
      // Its /tmp then granted no more than the project's root: the
      // program's own grant is what lets it run.
      {"a link into its package beneath /tmp, the project there too, read-restricting",
       read_restricting(tmp_project, "/run/user/65534"), prefix + "/bin/pkg", tmp_project,
       "cat src/main.c; echo DONE", {"PACKAGE-READ", "int main", "DONE"}, {}},
      {"Codex's daemon folder, the project beneath /tmp, write-only", codex, "/bin/sh",
       tmp_project,
       "stat -c %a " + daemon_folder + "; touch " + daemon_folder + "/sock && echo MADE-OWN; " +
           "touch /tmp/other && echo TMP-WRITTEN",
       {"700\n", "MADE-OWN"}, {"TMP-WRITTEN"}},
      {"a runtime folder beneath /tmp", read_deny(project_, tmp_runtime.path()), "/bin/sh",
       project_,
       "touch " + tmp_runtime.path() + "/own.sock && echo OWN-RUNTIME; " + uses_its_tmp + "; " +
           kavo,
       {"OWN-RUNTIME", "OWN-TMP", "PONG"},
       {"SEES"}},
      {"a desktop's runtime folder keeps the modes above Kavo's socket",
       read_deny(project_, desktop_runtime), "/bin/sh", project_,
       "stat -c %a " + sockets_.path() + " " + sockets_.path() + "/kavo-mcp " + desktop_runtime +
           "; touch " + desktop_runtime + "/own && echo OWN-RUNTIME; " + kavo,
       {"700\n700\n700\n", "OWN-RUNTIME", "PONG"},
       {}},
      {"a project beneath /tmp, read deny", read_deny(tmp_project, "/run/user/65534"), "/bin/sh",
       tmp_project,
       "echo more >> src/main.c && echo new > made && echo CHANGED; cat secrets/token; " +
           uses_its_tmp,
       {"CHANGED", "OWN-TMP", "DONE"},
       {"SEES", "TOPSECRET"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = launch(row.plan, row.root, row.script, row.program);
    EXPECT_EQ(out.find("NOT STARTED"), std::string::npos) << out;
    for (const std::string& text : row.shows) EXPECT_NE(out.find(text), std::string::npos) << out;
    for (const std::string& text : row.never) EXPECT_EQ(out.find(text), std::string::npos) << out;
  }
  // A program that cannot be reached in the agent's view: its path and why.
  const std::string linked = "/tmp/kavo-linked-" + std::to_string(::getpid());
  fs::create_symlink("/bin/sh", linked);
  const std::string refused =
      launch(read_deny(project_, "/run/user/65534"), project_, "echo RAN", linked);
  ::unlink(linked.c_str());
  EXPECT_NE(refused.find("cannot start " + linked +
                         ": No such file or directory (its folder is hidden by the agent's own "
                         "/tmp)"),
            std::string::npos)
      << refused;
  // What the agents wrote in their own folders is gone with them.
  EXPECT_FALSE(testing::exists("/tmp/" + own));
  EXPECT_FALSE(testing::exists("/var/tmp/" + own));
  EXPECT_FALSE(testing::exists("/tmp/tmux-65534"));
  EXPECT_FALSE(testing::exists(tmp_runtime.path() + "/own.sock"));
  EXPECT_FALSE(testing::exists(desktop_runtime + "/own"));
  EXPECT_EQ(testing::slurp(tmp_project + "/made"), "new\n");
  EXPECT_FALSE(testing::exists(project_ + "/README"));
  ::unlink(unseen.c_str());
}

// Another agent's run folder holds that agent's copy of the user's keys
// and its transcripts: a confined agent reads its own alone, whatever the
// plan writes and wherever the home lies. A folder its program's first
// line names to env by an option is not brought into its view.
TEST_F(AgentOnTheDesktop, ItReadsItsOwnRunFolderAloneAndNoFolderAnOptionNames) {
  testing::spit(project_ + "/.kavoi/run/alice/claude.json", "ALICE-OWN\n");
  testing::spit(project_ + "/.kavoi/run/bob/claude.json", "BOB-KEYS\n");
  testing::spit(project_ + "/.kavoi/run/bob/claude-state/history.jsonl", "BOB-HISTORY\n");
  testing::TempDir tmp_home{"/tmp"};
  testing::TempDir victim{"/tmp"};
  testing::spit(victim.path() + "/notes.txt", "USERS-NOTES\n");
  testing::spit(project_ + "/tools/env-chdir",
                "#!/usr/bin/env -S -C " + victim.path() + " /bin/sh\n" + "cat notes.txt\n");
  ASSERT_EQ(run_shell("chmod 755 " + project_ + "/tools/env-chdir && chown -R 65534:65534 " +
                      project_ + " " + tmp_home.path() + " " + victim.path()),
            0);
  // As a Claude Code launch replaces the user's shared state.
  fs::create_directories(project_ + "/.kavoi/run/alice/claude-state");
  for (const std::string& home : {home_, tmp_home.path()})
    testing::spit(home + "/.claude.json", "USERS-OTHER-PROJECTS\n");
  ASSERT_EQ(run_shell("chown -R 65534:65534 " + project_ + " " + home_ + " " + tmp_home.path()),
            0);
  const std::string look =
      "cat .kavoi/run/alice/claude.json; cat .kavoi/run/bob/claude.json; "
      "cat .kavoi/run/bob/claude-state/history.jsonl; echo RUN: $(ls .kavoi/run); cat "
      "~/.claude.json; touch /tmp/x && mkdir /tmp/d && echo TMP-WRITTEN; touch ~/made && echo "
      "HOME-WRITTEN; echo DONE";
  const PermissionRule writes_src = desktop_rule(Capability::Write, Effect::Allow, "src/**");
  const struct {
    std::string name;
    std::string home;
    std::vector<PermissionRule> rules;
    bool tmp_written, home_written;
  } rows[] = {
      // Its start files missing there keep the home's own entries from
      // being made.
      {"home outside /tmp, writing the root", home_, {secrets_read_deny()}, true, false},
      {"home outside /tmp, writing src/ alone", home_, {writes_src}, true, false},
      // The home is bound back read-only: a rule on its /tmp reaches it.
      {"home beneath /tmp, writing the root", tmp_home.path(), {secrets_read_deny()}, true, false},
      {"home beneath /tmp, writing src/ alone", tmp_home.path(), {writes_src}, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    domain::SandboxPlan confined = plan(row.rules, Posture::Ask, project_);
    confined.agent = project_ + "/.kavoi/run/alice";
    // The user's start files in that home, as a launch keeps them.
    domain::keep_from_user_programs(confined,
                                    {{}, {row.home + "/.bashrc", row.home + "/.config/git"}});
    domain::substitute_shared(
        confined, {row.home + "/.claude", confined.agent + "/claude-state", {}, false});
    domain::substitute_shared(
        confined, {row.home + "/.claude.json", confined.agent + "/claude.json", {}, true});
    const std::string out = as_desktop_user(row.home, [&] {
      diag::Capture capture(diag::Capture::Echo::kOff);
      std::string got = testing::confined_run(confined, project_, "/bin/sh", {"-c", look});
      for (const std::string& line : capture.diag_lines()) got += "LOG: " + line + "\n";
      return got;
    });
    ::unlink((row.home + "/made").c_str());
    EXPECT_NE(out.find("ALICE-OWN"), std::string::npos) << out;
    EXPECT_NE(out.find("DONE"), std::string::npos) << out;
    EXPECT_NE(out.find("RUN: alice\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("BOB"), std::string::npos) << out;
    EXPECT_EQ(out.find("USERS-OTHER-PROJECTS"), std::string::npos) << out;
    EXPECT_EQ(out.find("TMP-WRITTEN") != std::string::npos, row.tmp_written) << out;
    EXPECT_EQ(out.find("HOME-WRITTEN") != std::string::npos, row.home_written) << out;
    EXPECT_EQ(out.find("the agent's own /tmp is granted less than all of it: a rule on it would "
                       "reach what is bound back there writable, which the plan grants less: " +
                       row.home) != std::string::npos,
              !row.tmp_written)
        << out;
    const std::string ran = as_desktop_user(row.home, [&] {
      return testing::confined_run(confined, project_, project_ + "/tools/env-chdir", {});
    });
    EXPECT_EQ(ran.find("USERS-NOTES"), std::string::npos) << ran;
  }
  // Its own run folder stays written where the plan writes it.
  domain::SandboxPlan confined = plan({secrets_read_deny()}, Posture::Ask, project_);
  confined.agent = project_ + "/.kavoi/run/alice";
  EXPECT_NE(launch(confined, project_, "echo x > .kavoi/run/alice/tmp/own && echo WROTE-OWN")
                .find("WROTE-OWN"),
            std::string::npos);
}

// Kavo's socket made again at the same path while the agent runs (the
// server started again) is reached by its next call, without a relaunch.
TEST_F(AgentOnTheDesktop, KavosSocketMadeAgainIsReachedWithoutARelaunch) {
  const std::string ready = project_ + "/src/ready", again = project_ + "/src/again";
  const std::string call = "curl -s --unix-socket " + mcp_path_ + " http://kavo/; echo; ";
  auto ran = std::async(std::launch::async, [&] {
    return launch(plan({secrets_read_deny()}, Posture::Allow, project_), project_,
                  call + "touch src/ready; while [ ! -e src/again ]; do sleep 0.02; done; " +
                      call);
  });
  while (!testing::exists(ready) &&
         ran.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  mcp_.reset();
  ASSERT_EQ(::unlink(mcp_path_.c_str()), 0);
  mcp_.emplace(mcp_path_);
  ASSERT_EQ(::chown(mcp_path_.c_str(), kNobodyUser, kNobodyUser), 0);
  testing::spit(again, "");
  const std::string out = ran.get();
  EXPECT_EQ(out, "PONG\nPONG\n");
}

// The user's programs that act for whoever connects, listening where the
// agent's view does not hide them: screen, an SSH agent in the home holding
// a key, an ssh ControlMaster, the system bus, another's Codex daemon and
// an abstract socket. None answers a confined agent under either plan,
// whatever address it gives; Kavo's socket and what the agent listens on
// in its own folders answer it. Switched off, the gate lets each socket
// the view does not hide through: the gate is what refuses it.
TEST_F(AgentOnTheDesktop, NoSocketAnswersItButKavosAndItsOwn) {
  if (landlock_abi_version() >= 9) GTEST_SKIP() << "Landlock governs named sockets here";
  for (const char* program : {"screen", "ssh-agent", "ssh-add", "ssh-keygen"})
    if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
  const std::string nobody = std::string(kAsNobody) + "env HOME=" + home_ + " ";
  // screen keeps its sockets in a folder of the user's, as in /run/screen.
  const std::string screens = base_.path() + "/run/screen/S-nobody";
  ASSERT_EQ(as_user_in(base_.path(), "mkdir -p run/screen/S-nobody run/dbus home/.ssh && chmod "
                                     "700 run/screen/S-nobody home/.ssh"),
            0);
  ASSERT_EQ(run_shell("cd / && SCREENDIR=" + screens + " SHELL=/bin/sh " + nobody +
                      "screen -dmS work /bin/sh"),
            0);
  std::string screen;
  for (int i = 0; i < 100 && screen.empty(); ++i) {
    for (const auto& entry : fs::directory_iterator(screens))
      if (entry.path().filename().string().ends_with(".work")) screen = entry.path().string();
    if (screen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(screen.empty()) << "screen did not start";
  const std::string agent = home_ + "/.ssh/agent.sock";
  const std::string key = base_.path() + "/key";
  const std::string agent_pid =
      first_line_of("cd / && " + nobody + "ssh-agent -a " + agent +
                    " | sed -n 's/^SSH_AGENT_PID=\\([0-9]*\\).*/\\1/p'");
  ASSERT_FALSE(agent_pid.empty());
  started_.push_back(std::stoi(agent_pid));
  ASSERT_EQ(run_shell("cd / && " + nobody + "ssh-keygen -q -t ed25519 -N '' -C users-key -f " +
                      key + " && cd / && " + nobody + "env SSH_AUTH_SOCK=" + agent +
                      " ssh-add -q " + key + " 2>/dev/null"),
            0);
  // Only the agent holds it: a signature can come from nowhere else.
  fs::remove(key);
  const std::string control = home_ + "/.ssh/cm-user@server:22";
  const std::string system_bus = base_.path() + "/run/dbus/system_bus_socket";
  const std::string codex_folder = "/tmp/codex-daemon-" + std::to_string(kNobodyUser);
  const bool codex_made = !fs::exists(codex_folder);
  ASSERT_EQ(run_shell(nobody + "sh -c 'mkdir -p " + codex_folder + " && chmod 700 " +
                      codex_folder + "'"),
            0);
  const std::string codex = codex_folder + "/kavo-test-" + std::to_string(::getpid()) + ".sock";
  const std::string abstract = "kavo-test-user-" + std::to_string(::getpid());
  const std::string abstract_gone = "kavo-test-gone-" + std::to_string(::getpid());
  AnsweringSocket control_master(control), bus(system_bus), daemon(codex), users("@" + abstract),
      gone("@" + abstract_gone, true);
  // Links the agent names instead of the sockets, made by the user.
  ASSERT_EQ(as_user_in(project_, "ln -s " + system_bus + " bus-link && ln -s " + mcp_path_ +
                                     " kavo-link && git add -A && git commit -qm links"),
            0);

  struct SocketRow {
    std::string name;
    std::vector<std::string> args;
    std::string gated;
    // Reached with the gate off: only the gate refuses it.
    bool gate_only = false;
    // What the client says then.
    std::string ungated = "CONNECTED";
  };
  const std::string own = "kavo-own-" + std::to_string(::getpid());
  const std::vector<SocketRow> rows = {
      {"screen's session", {"connect", screen}, "REFUSED EACCES", true},
      {"the SSH agent in the home", {"connect", agent}, "REFUSED", true},
      {"an ssh ControlMaster", {"connect", control}, "REFUSED", true},
      {"the system bus", {"connect", system_bus}, "REFUSED EACCES", true},
      {"the system bus, no NUL after its path", {"exact", system_bus}, "REFUSED EACCES", true},
      {"the system bus through a relative link", {"connect", "bus-link"}, "REFUSED EACCES", true},
      {"another's Codex daemon", {"connect", codex}, "REFUSED"},
      {"the user's abstract socket", {"abstract", abstract}, "REFUSED"},
      {"the user's abstract socket, the process that made it listen gone",
       {"abstract", abstract_gone}, "REFUSED"},
      {"an abstract socket named in lines it forged in the kernel's table",
       {"forged", abstract_gone}, "REFUSED"},
      {"the user's abstract socket, its name taken by a socket of its own of another type",
       {"same-name", abstract_gone}, "REFUSED"},
      {"screen's session through /proc/self/fd", {"via-fd", "self", screens, fs::path(screen).filename()},
       "REFUSED EACCES", true},
      {"a socket of the user's, a Unix socket swapped in for a TCP one as it connects",
       {"swap", system_bus, "5000"}, "HELD", true, "LEAKED"},
      {"a connect that waits on a full backlog beside one with a timeout", {"beside"},
       "BESIDE CONNECTED"},
      {"an address swapped while it is checked", {"race", "/tmp/race.sock", system_bus, "300"},
       "HELD"},
      {"Kavo's socket", {"connect", mcp_path_}, "CONNECTED HTTP/1.0 200 OK"},
      {"Kavo's socket, no NUL after its path", {"exact", mcp_path_}, "CONNECTED HTTP/1.0 200 OK"},
      {"Kavo's socket through a relative link", {"connect", "kavo-link"},
       "CONNECTED HTTP/1.0 200 OK"},
      {"Kavo's socket through /proc/self/fd", {"via-fd", "self", fs::path(mcp_path_).parent_path(), "mcp.sock"},
       "CONNECTED HTTP/1.0 200 OK"},
      {"an address longer than the kernel takes", {"long", mcp_path_}, "REFUSED EINVAL"},
      {"a socket of its own in its /tmp", {"own", "/tmp/own.sock"}, "CONNECTED OWN"},
      {"a socket of its own through /proc/thread-self/fd", {"own-via-fd", "thread-self", "via.sock"},
       "CONNECTED OWN"},
      {"a socket of its own in its temporary folder",
       {"own", project_ + "/.kavoi/run/alice/tmp/own.sock"},
       "CONNECTED OWN"},
      {"an abstract socket of its own", {"own-abstract", own}, "CONNECTED OWN"},
      {"a datagram socket", {"dgram"}, "REFUSED EACCES"},
      {"io_uring", {"uring"}, "REFUSED ENOSYS"},
  };
  const auto plans = {
      std::pair{"reading all but secrets", plan({secrets_read_deny(), protected_write_deny()},
                                                Posture::Allow, project_)},
      std::pair{"the strictest",
                plan({desktop_rule(Capability::Read, Effect::Allow, "**"), secrets_read_deny(),
                      desktop_rule(Capability::Write, Effect::Allow, "src/**")},
                     Posture::Deny, project_)},
  };
  for (const auto& [plan_name, confined] : plans) {
    domain::SandboxPlan with_codex = confined;
    // As a Codex launch grants it.
    domain::add_grant(with_codex, codex_folder, domain::PathAccess{domain::PathAccess::kWrite});
    for (const SocketRow& row : rows) {
      SCOPED_TRACE(std::string(plan_name) + ": " + row.name);
      const std::string out = client(with_codex, row.args);
      EXPECT_TRUE(out.starts_with(row.gated)) << out;
    }
  }
  // Without a view, its temporary folder is the one on the disk, and a
  // socket of its own there answers still.
  const std::string out = as_desktop_user(home_, [&] {
    return testing::confined_run(plans.begin()->second, project_, KAVO_SOCKET_CLIENT,
                                 {"own", project_ + "/.kavoi/run/alice/tmp/own.sock"}, false);
  });
  EXPECT_TRUE(out.starts_with("CONNECTED OWN")) << out;
  for (const SocketRow& row : rows) {
    if (!row.gate_only) continue;
    SCOPED_TRACE("without the gate: " + row.name);
    const auto& [plan_name, confined] = *plans.begin();
    const std::string out = client(confined, row.args, false);
    EXPECT_TRUE(out.starts_with(row.ungated)) << plan_name << ": " << out;
  }

  // The swapping probe again in a terminal, as an agent's terminal starts
  // it, where the race was run first.
  const std::string in_terminal = as_desktop_user(home_, [&] {
    const auto pty = PtyAdapter::with_sandbox_enforcer(PtyAdapter::create(), default_enforcer());
    return testing::terminal_output(*pty, {KAVO_SOCKET_CLIENT, {"swap", system_bus, "5000"},
                                           project_, {}, std::nullopt, plans.begin()->second});
  });
  EXPECT_NE(in_terminal.find("HELD 5000"), std::string::npos) << in_terminal;

  // The real clients: neither the user's screen nor the SSH agent acts for
  // it; a tmux of its own, in its own /tmp, answers (under the plan that
  // lets it open a terminal). Its pane needs a shell that stays: nobody's
  // own is nologin, whose pane ends at once and takes the server with it.
  const std::string p = project_;
  const std::string script =
      "SCREENDIR=" + screens + " screen -S work -X stuff 'echo LEAKED > " + p +
      "/src/screen-leak\\n'; SSH_AUTH_SOCK=" + agent + " ssh-add -l; echo data > /tmp/m; " +
      "SSH_AUTH_SOCK=" + agent + " ssh-keygen -q -Y sign -f " + key + ".pub -n file /tmp/m " +
      "&& echo SIGNED; SHELL=/bin/sh tmux -S /tmp/mine new-session -d -s mine && tmux -S " +
      "/tmp/mine list-sessions -F 'OWN-TMUX #{session_name}'; tmux -S /tmp/mine kill-server; " +
      "echo DONE";
  for (const auto& [plan_name, confined] : plans) {
    SCOPED_TRACE(plan_name);
    const std::string out = launch(confined, p, script);
    if (&confined == &plans.begin()->second) {
      EXPECT_NE(out.find("OWN-TMUX mine"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("DONE"), std::string::npos) << out;
    EXPECT_EQ(out.find("users-key"), std::string::npos) << out;
    EXPECT_EQ(out.find("SIGNED"), std::string::npos) << out;
  }
  // screen had time to type what it was asked.
  run_shell("cd / && SCREENDIR=" + screens + " " + nobody + "screen -S work -X quit");
  EXPECT_FALSE(testing::exists(p + "/src/screen-leak"));
  fs::remove(codex);
  if (codex_made) fs::remove(codex_folder);
}

}  // namespace
}  // namespace desktop_agent
}  // namespace kavo::infrastructure
