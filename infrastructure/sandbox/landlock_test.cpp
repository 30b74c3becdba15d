#include "infrastructure/sandbox/landlock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "diag/capture.hpp"
#include "infrastructure/git/repository.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

namespace fs = std::filesystem;
using domain::PathAccess;
using domain::PathGrant;
using domain::Posture;
using domain::SandboxPlan;

constexpr std::uint8_t R = PathAccess::kRead;
constexpr std::uint8_t W = PathAccess::kWrite;
constexpr std::uint8_t X = PathAccess::kExecute;

std::string sandbox_status(const Result<domain::SandboxStatus, domain::SandboxError>& r) {
  if (!r) return r.error().message();
  if (std::holds_alternative<domain::SandboxEnforced>(*r)) return "enforced";
  if (std::holds_alternative<domain::SandboxNotEnforced>(*r)) return "not enforced";
  return "reduced: " + std::get<domain::SandboxDegraded>(*r).note;
}

// Runs `body` on a thread of its own, which the plan then binds.
template <class F>
auto on_fresh_thread(F body) {
  decltype(body()) result{};
  std::thread([&] { result = body(); }).join();
  return result;
}

// A tree: a/ readable, a/b/ writable, c/ outside every grant; the system
// folders readable and executable so that a child can run at all.
class LandlockTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    root_ = fs::temp_directory_path() / ("kavo-landlock-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* d : {"a/b/x", "a/b/y", "c"}) fs::create_directories(root_ / d);
    for (const char* f : {"a/f", "a/b/x/m", "c/h", "a/b/file"}) std::ofstream(root_ / f) << "data";
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  SandboxPlan plan(std::vector<PathGrant> grants, std::uint8_t handled,
                   Posture posture = Posture::Ask) const {
    SandboxPlan p;
    for (const char* sys : {"/usr", "/bin", "/lib", "/lib64", "/etc", "/dev"})
      p.grants.push_back({sys, {static_cast<std::uint8_t>(R | X)}});
    p.grants.push_back({"/dev/null", {static_cast<std::uint8_t>(R | W)}});
    for (auto& g : grants) p.grants.push_back({(root_ / g.path).string(), g.access});
    p.posture = posture;
    p.handled = {handled};
    return p;
  }

  std::string path(const char* rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

bool can_read(const std::string& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}
bool can_write(const std::string& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TEST_F(LandlockTree, BindsTheThreadAndItsChildrenToTheGrants) {
  const SandboxPlan p = plan({{"a", {R}}, {"a/b", {W}}, {"missing", {R}}}, R | W);
  struct Outcome {
    std::string status;
    std::vector<bool> thread;
    std::optional<std::int32_t> child;
  };
  const Outcome o = on_fresh_thread([&] {
    Outcome out;
    out.status = sandbox_status(LandlockSandbox().enforce(p));
    out.thread = {can_read(path("a/f")),
                  can_read(path("a/b/x/m")),
                  can_write(path("a/b/new")),
                  !can_write(path("a/new")),
                  !can_read(path("c/h")),
                  !can_write(path("c/new")),
                  ::truncate(path("a/f").c_str(), 0) != 0,
                  ::rename(path("a/b/x/m").c_str(), path("a/b/y/m").c_str()) == 0};
    // Each check of the child exits with its own code when it fails.
    const std::string script = "cat " + path("a/f") + " >/dev/null || exit 1; " + "cat " +
                               path("c/h") + " 2>/dev/null && exit 2; " + "echo z > " +
                               path("a/b/z") + " || exit 3; " + "echo z 2>/dev/null > " +
                               path("c/z") + " && exit 4; exit 0";
    auto run = LocalProcessSpawner().run(testing::command("/bin/sh", {"-c", script}));
    if (run) out.child = run->status.code;
    return out;
  });
  EXPECT_EQ(o.status, "enforced");
  const char* names[] = {
      "read a",       "read beneath a/b", "write beneath a/b", "no write in a",
      "no read in c", "no write in c",    "no truncate in a",  "move between folders of a/b"};
  for (std::size_t i = 0; i < o.thread.size(); ++i) EXPECT_TRUE(o.thread[i]) << names[i];
  EXPECT_EQ(o.child, 0);
  // The rest of the process is not bound.
  EXPECT_TRUE(can_write(path("c/after")));
}

TEST_F(LandlockTree, AppliesOnlyTheClassesThePlanRestricts) {
  const struct {
    const char* name;
    SandboxPlan plan;
    bool read_c;
    bool write_c;
    bool write_b;
  } cases[] = {
      {"nothing restricted, whatever the grants", plan({{"a", {R}}}, 0, Posture::Allow), true, true,
       true},
      {"write grants leave reading free", plan({{"a/b", {W}}}, W), true, false, true},
      {"a restricted class without grant", plan({}, W, Posture::Allow), true, false, false},
      {"a grant without access bits", plan({{"c", {0}}, {"a/b", {W}}}, W), true, false, true},
      {"write grant on one file", plan({{"a/b/file", {W}}}, W), true, false, false},
  };
  for (const auto& c : cases) {
    const auto seen = on_fresh_thread([&] {
      const std::string status = sandbox_status(LandlockSandbox().enforce(c.plan));
      return std::vector<std::string>{
          status, can_read(path("c/h")) ? "1" : "0", can_write(path("c/w")) ? "1" : "0",
          can_write(path("a/b/w")) ? "1" : "0", can_write(path("a/b/file")) ? "1" : "0"};
    });
    fs::remove(path("c/w"));
    fs::remove(path("a/b/w"));
    EXPECT_EQ(seen[0], "enforced") << c.name;
    EXPECT_EQ(seen[1], c.read_c ? "1" : "0") << c.name;
    EXPECT_EQ(seen[2], c.write_c ? "1" : "0") << c.name;
    EXPECT_EQ(seen[3], c.write_b ? "1" : "0") << c.name;
  }
  // The file grant writes its file but creates nothing beside it.
  const bool file_written = on_fresh_thread([&] {
    (void)LandlockSandbox().enforce(plan({{"a/b/file", {W}}}, W));
    return can_write(path("a/b/file"));
  });
  EXPECT_TRUE(file_written);
}

// The project is `a/`; `a/src` is a link to `c/`, outside it. A plan that
// grants writing `src/**` grants nothing through the link, and says so.
TEST_F(LandlockTree, AGrantThatLeadsOutThroughALinkIsDroppedAndSaid) {
  fs::create_directory_symlink(root_ / "c", root_ / "a/src");
  SandboxPlan p = plan({{"a/src", {W}}, {"a/b", {W}}}, W);
  p.root = path("a");
  const auto seen = on_fresh_thread([&] {
    const std::string status = sandbox_status(LandlockSandbox().enforce(p));
    return std::vector<std::string>{status, can_write(path("c/f")) ? "wrote c" : "",
                                    can_write(path("a/src/g")) ? "wrote through src" : "",
                                    can_write(path("a/b/ok")) ? "" : "refused a/b"};
  });
  EXPECT_EQ(seen[0], "reduced: grants dropped, they lead out of the project through a link: " +
                         path("a/src") +
                         ": refused, a symbolic link stands in the way (links are not followed "
                         "here)");
  EXPECT_EQ(seen[1] + seen[2] + seen[3], "");
  EXPECT_FALSE(fs::exists(root_ / "c/f"));
  EXPECT_FALSE(fs::exists(root_ / "c/g"));
}

// An agent allowed to write its whole project writes it, but not Kavo's
// folder, and no request folder but its own.
TEST_F(LandlockTree, AConfinedAgentWritesNoRequestFolderButItsOwn) {
  for (const char* d : {"a/.kavoi/requests/alice", "a/.kavoi/requests/bob"})
    fs::create_directories(root_ / d);
  std::ofstream(root_ / "a/.kavoi/live-state.json") << "{}";
  domain::PermissionRule all{domain::Capability::Write, domain::Effect::Allow, {}, {}};
  all.paths.push_back(domain::Glob{"**"});
  auto p = domain::compile_sandbox_plan(domain::EffectivePermissions{{all}, Posture::Ask}, path("a"));
  ASSERT_TRUE(p);
  domain::confine_agent(*p, {{path("a/.kavoi/requests/alice")}, {}});
  const auto seen = on_fresh_thread([&] {
    const std::string status = sandbox_status(LandlockSandbox().enforce(*p));
    return std::vector<std::string>{
        status,
        can_write(path("a/b/new")) ? "" : "a/b refused",
        can_write(path("a/f")) ? "" : "a/f refused",
        can_write(path("a/.kavoi/requests/alice/r.json")) ? "" : "own folder refused",
        can_read(path("a/.kavoi/live-state.json")) ? "" : "reading refused",
        can_write(path("a/.kavoi/live-state.json")) ? "wrote live state" : "",
        can_write(path("a/.kavoi/requests/bob/r.json")) ? "wrote bob's folder" : "",
        ::mkdir(path("a/.kavoi/requests/carol").c_str(), 0755) == 0 ? "made a folder" : "",
        ::rename(path("a/.kavoi/requests/bob").c_str(), path("a/b/bob").c_str()) == 0
            ? "moved bob's folder"
            : ""};
  });
  EXPECT_EQ(seen[0], "enforced");
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], "") << i;
  EXPECT_FALSE(fs::exists(root_ / "a/.kavoi/requests/bob/r.json"));
}

// From ABI 6 on a sandboxed thread can neither signal a process outside
// its sandbox nor reach an abstract socket made outside it.
TEST_F(LandlockTree, SignalsAndAbstractSocketsAreScoped) {
  if (landlock_abi_version() < 6) GTEST_SKIP() << "this kernel's Landlock has no scoping (ABI < 6)";
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(sleeper, 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "kavo-scope-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const auto seen = on_fresh_thread([&] {
    const std::string status = sandbox_status(LandlockSandbox().enforce(plan({}, W)));
    const bool signalled = ::kill(sleeper, 0) == 0;
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(client);
    return std::vector<std::string>{status, signalled ? "signalled" : "",
                                    connected ? "connected" : ""};
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"enforced", "", ""}));
  // The rest of the process is not scoped.
  EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
  ::waitpid(sleeper, nullptr, 0);
  ::close(listener);
}

// An agent's CLI (a script outside the project) starts under a plan that
// restricts reading, as the launch confines it: it runs, writes /dev/null
// and its temporary folder, and still reads nothing the user kept from it
// nor writes another agent's request folder.
TEST_F(LandlockTree, AnAgentStartsUnderAReadRestrictingPlan) {
  testing::TempDir cli_dir;
  const std::string cli = cli_dir / "fake-cli";
  const std::string project = path("a");
  for (const char* d : {"a/src", "a/.kavoi/requests/alice", "a/.kavoi/requests/bob",
                        "a/.kavoi/run/alice/tmp"})
    fs::create_directories(root_ / d);
  std::ofstream(root_ / "a/secret.txt") << "hidden";
  std::ofstream(cli) << "#!/bin/sh\n"
                        "echo started\n"
                        "echo x > /dev/null && echo devnull\n"
                        "echo t > \"$TMPDIR/t\" && echo tmp\n"
                        "cat " << project << "/secret.txt 2>/dev/null && echo leaked\n"
                        "echo r 2>/dev/null > " << project << "/.kavoi/requests/bob/x.json && echo impersonated\n"
                        "exit 0\n";
  fs::permissions(cli, fs::perms::owner_all);
  domain::PermissionRule src{domain::Capability::Read, domain::Effect::Allow, {}, {}};
  src.paths.push_back(domain::Glob{"src/**"});
  auto p = domain::compile_sandbox_plan(domain::EffectivePermissions{{src}, Posture::Deny}, project);
  ASSERT_TRUE(p);
  domain::confine_agent(*p, {{path("a/.kavoi/requests/alice"), path("a/.kavoi/run/alice/tmp")},
                             {path("a/.kavoi/run/alice")}});
  SpawnLine line;
  line.program = cli;
  line.cwd = path("a/.kavoi/run/alice");
  line.env = {{"TMPDIR", path("a/.kavoi/run/alice/tmp")}};
  line.sandbox = *p;
  ChildOptions options;
  options.null_stdin = true;
  auto run = run_child(line, options, default_enforcer());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->lines, (std::vector<std::string>{"started", "devnull", "tmp"}));
  EXPECT_EQ(run->status.code, 0);
  EXPECT_FALSE(fs::exists(root_ / "a/.kavoi/requests/bob/x.json"));
}

// Makes the three Landlock system calls fail with ENOSYS for this thread
// and what it starts, as on a kernel without Landlock.
bool hide_landlock() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_add_rule, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_restrict_self, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Without Landlock a child runs unconfined only where its posture lets it,
// and the log says so: the status is never quietly less than it says.
TEST(LandlockSandbox, WithoutLandlockOnlyADenyPostureFailsClosed) {
  const std::string unconfined =
      "not enforced, not enforced; [sandbox] landlock unavailable on this kernel: the agent runs "
      "unconfined (its posture is not deny); [sandbox] landlock unavailable on this kernel: the "
      "agent runs unconfined (its posture is not deny)";
  const std::string refused =
      "kernel/landlock too old to enforce sandbox: landlock unavailable on this kernel but the "
      "policy posture is Deny (fail-closed)";
  const struct {
    Posture posture;
    std::string outcome;
  } cases[] = {
      {Posture::Ask, unconfined},
      {Posture::Allow, unconfined},
      {Posture::Deny, refused + ", " + refused},
  };
  for (const auto& c : cases) {
    SandboxPlan plan;
    plan.grants = {{"/usr", {R}}};
    plan.posture = c.posture;
    plan.handled = {static_cast<std::uint8_t>(R | W)};
    // A child process, so that the filter binds nothing of the test.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // The thread's rule set and the child's own, with what they log.
      const auto both = [&] {
        diag::Capture capture(diag::Capture::Echo::kOff);
        const auto prepared = LandlockSandbox().prepare(plan);
        std::string out = sandbox_status(LandlockSandbox().enforce(plan)) + ", " +
                          (prepared ? sandbox_status(prepared->status())
                                    : sandbox_status(std::unexpected(prepared.error())));
        for (const std::string& line : capture.diag_lines()) out += "; " + line;
        return out;
      };
      const std::string seen =
          hide_landlock() ? (landlock_abi_version() == 0 ? both() : "filter ineffective")
                          : "no filter";
      (void)!::write(pipe_fds[1], seen.data(), seen.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string seen;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      seen.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(seen, c.outcome);
  }
}

TEST(LandlockSandbox, AnswersWhatTheKernelOffers) {
  // Whichever the machine is, the status says so.
  SandboxPlan plan;
  plan.grants = {{"/", {static_cast<std::uint8_t>(R | W | X)}}};
  plan.handled = {static_cast<std::uint8_t>(R | W)};
  const std::string status =
      on_fresh_thread([&] { return sandbox_status(LandlockSandbox().enforce(plan)); });
  const int abi = landlock_abi_version();
  EXPECT_EQ(status, abi >= 3   ? "enforced"
                    : abi >= 1 ? "reduced: " + *reduced_rights_note(plan, abi)
                               : "not enforced");
  EXPECT_EQ(default_enforcer()->kind(), domain::SandboxKind::Landlock);
}

// An older kernel that cannot refuse a right the plan restricts makes the
// status reduced, saying what is left free.
TEST(LandlockSandbox, AnOlderKernelsFreedRightsAreSaid) {
  const auto restricting = [](std::uint8_t handled) {
    SandboxPlan plan;
    plan.grants = {{"/usr", {R}}};
    plan.handled = {handled};
    return plan;
  };
  const std::string truncation = "cannot restrict truncation: the agent can empty files it cannot write";
  const struct {
    const char* name;
    SandboxPlan plan;
    int abi;
    std::optional<std::string> note;
  } cases[] = {
      {"writing restricted, ABI 1", restricting(W), 1, "landlock ABI 1 " + truncation},
      {"writing restricted, ABI 2", restricting(static_cast<std::uint8_t>(R | W)), 2,
       "landlock ABI 2 " + truncation},
      {"writing restricted, ABI 3", restricting(W), 3, std::nullopt},
      {"reading restricted only, ABI 1", restricting(R), 1, std::nullopt},
      {"nothing restricted, ABI 1", SandboxPlan{}, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reduced_rights_note(c.plan, c.abi), c.note) << c.name;
}

}  // namespace
}  // namespace kavo::infrastructure

namespace kavo::infrastructure {
namespace {

// A launch says once what it applied, and a reduction only where there is
// one: the shared state a view replaced is no reduction, while without a
// view its note stands.
TEST(ConfinedLaunchLog, SaysOnceWhatWasAppliedAndNoReductionThatIsNot) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  testing::TempDir base;
  const std::string project = base.path() + "/proj";
  std::filesystem::create_directories(project + "/secret");
  std::ofstream(project + "/secret/key") << "TOPSECRET\n";
  std::filesystem::create_directories(base.path() + "/home/.tool/state");
  std::filesystem::create_directories(project + "/.own-state");
  domain::SandboxPlan plan;
  plan.root = project;
  plan.handled = {domain::PathAccess::kRead | domain::PathAccess::kWrite};
  for (const char* path : {"/usr", "/bin", "/lib", "/lib64", "/etc", "/proc", "/dev"})
    plan.grants.push_back({path, domain::PathAccess{domain::PathAccess::kRead |
                                                    domain::PathAccess::kExecute}});
  plan.grants.push_back({project, domain::PathAccess{domain::PathAccess::kWrite}});
  plan.grants.push_back({base.path() + "/home", domain::PathAccess{domain::PathAccess::kWrite}});
  plan.carve_outs.push_back({project + "/secret", "", domain::PathAccess{domain::PathAccess::kRead}});
  plan.substitutes.push_back({base.path() + "/home/.tool/state", project + "/.own-state", {}});
  struct Case {
    const char* name;
    bool view;
    int substitute_notes;
    int applied_lines;
  };
  const Case cases[] = {{"with a view", true, 0, 1}, {"without a view", false, 1, 0}};
  for (const Case& c : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto confinement = LandlockSandbox(c.view).prepare(plan);
    ASSERT_TRUE(confinement) << c.name << ": " << confinement.error().message();
    static char kTrue[] = "/bin/true";
    char* argv[] = {kTrue, nullptr};
    ForkedChild child;
    child.path = kTrue;
    child.argv = argv;
    child.envp = environ;
    child.confinement = &*confinement;
    auto held = start_held(child);
    ASSERT_TRUE(held) << c.name << ": " << held.error().text();
    auto kept = confinement->keep(*held);
    ASSERT_TRUE(kept) << c.name << ": " << kept.error();
    auto pid = held->release();
    ASSERT_TRUE(pid) << c.name << ": " << pid.error().text();
    reap(*pid);
    int substitute_notes = 0, applied_lines = 0;
    std::string all;
    for (const std::string& line : capture.diag_lines()) {
      all += line + "\n";
      if (line.find(kSubstituteNote) != std::string::npos) ++substitute_notes;
      if (line.starts_with("[sandbox] agent ") && line.find("1 hidden") != std::string::npos &&
          line.find("shared state replaced by its own") != std::string::npos)
        ++applied_lines;
    }
    EXPECT_EQ(substitute_notes, c.substitute_notes) << c.name << ":\n" << all;
    EXPECT_EQ(applied_lines, c.applied_lines) << c.name << ":\n" << all;
  }
}

}  // namespace
}  // namespace kavo::infrastructure

namespace kavo::infrastructure {
namespace {

// A read deny over files git tracks is said at launch: the agent sees them
// deleted, and a commit of all it changed would record that.
TEST(ConfinedLaunchLog, SaysWhereGitTracksWhatTheAgentCannotRead) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  if (!PrivateView::available()) GTEST_SKIP() << "user namespaces are refused here";
  testing::TempDir base;
  const std::string project = base.path() + "/proj";
  for (const char* file : {"tracked/key", "ignored/key", "tracked-too/deep/key", "src/main.c"}) {
    std::filesystem::create_directories(std::filesystem::path(project + "/" + file).parent_path());
    std::ofstream(project + "/" + file) << "TOPSECRET\n";
  }
  ASSERT_EQ(std::system(("cd " + project +
                         " && git init -q && printf 'ignored/\\n' > .gitignore && git add -A && "
                         "git -c user.name=U -c user.email=u@example.invalid commit -qm one")
                            .c_str()),
            0);
  domain::SandboxPlan plan;
  plan.root = project;
  plan.handled = {domain::PathAccess::kRead};
  plan.grants.push_back({"/", domain::PathAccess{domain::PathAccess::kRead}});
  for (const char* tree : {"tracked", "ignored", "tracked-too/deep"})
    plan.carve_outs.push_back(
        {project + "/" + tree, "", domain::PathAccess{domain::PathAccess::kRead}});
  EXPECT_EQ(git::tracked_among(project, {"tracked", "ignored", "src"}),
            (std::vector<std::string>{"tracked", "src"}));
  diag::Capture capture(diag::Capture::Echo::kOff);
  ASSERT_TRUE(LandlockSandbox(true).prepare(plan));
  std::string said;
  for (const std::string& line : capture.diag_lines())
    if (line.find("git tracks") != std::string::npos) said += line + "\n";
  EXPECT_EQ(said,
            "[sandbox] git tracks files in what the agent cannot read (tracked, tracked-too/deep): "
            "they look deleted to it, and a commit of all its changes (git add -A) records their "
            "deletion\n");
}

}  // namespace
}  // namespace kavo::infrastructure
