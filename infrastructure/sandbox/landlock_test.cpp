#include "infrastructure/sandbox/landlock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "infrastructure/process.hpp"
#include "infrastructure/testing.hpp"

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

std::string status_text(const Result<domain::SandboxStatus, domain::SandboxError>& r) {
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
    out.status = status_text(LandlockSandbox().enforce(p));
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
      const std::string status = status_text(LandlockSandbox().enforce(c.plan));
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

TEST(LandlockSandbox, WithoutLandlockOnlyADenyPostureFailsClosed) {
  const struct {
    Posture posture;
    std::string outcome;
  } cases[] = {
      {Posture::Ask, "not enforced"},
      {Posture::Allow, "not enforced"},
      {Posture::Deny,
       "kernel/landlock too old to enforce sandbox: landlock unavailable on this kernel but the "
       "policy posture is Deny (fail-closed)"},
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
      const std::string seen = hide_landlock() ? (landlock_abi_version() == 0
                                                      ? status_text(LandlockSandbox().enforce(plan))
                                                      : "filter ineffective")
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
      on_fresh_thread([&] { return status_text(LandlockSandbox().enforce(plan)); });
  EXPECT_EQ(status, landlock_abi_version() >= 1 ? "enforced" : "not enforced");
  EXPECT_EQ(default_enforcer()->kind(), domain::SandboxKind::Landlock);
}

}  // namespace
}  // namespace kavo::infrastructure
