#include "infrastructure/sandbox/landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "infrastructure/child.hpp"

namespace kavo::infrastructure {

using domain::PathAccess;
using domain::SandboxError;
using domain::SandboxPlan;
using domain::SandboxStatus;

namespace {

// The access rights by their kernel values, so that the build does not
// depend on how new the installed headers are.
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3

constexpr std::uint64_t kReadSet = kExecute | kReadFile | kReadDir;  // 0xd
constexpr std::uint64_t kWriteSetV1 = 0x1ff2;
constexpr std::uint64_t kExecuteSet = kExecute;
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate;

// The thin wrapper over the three system calls.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
};
struct PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

int create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}
int add_rule(int ruleset, const PathBeneathAttr& rule) {
  return static_cast<int>(
      ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0));
}
int restrict_self(int ruleset) {
  return static_cast<int>(::syscall(SYS_landlock_restrict_self, ruleset, 0));
}

SandboxError ruleset_failed(int error) { return SandboxError::RulesetFailed{errno_text(error)}; }

// The write rights the running ABI knows. Truncation comes with writing,
// and moving files between folders of a writable tree needs refer.
std::uint64_t write_set(int abi) {
  std::uint64_t set = kWriteSetV1;
  if (abi >= 2) set |= kRefer;
  if (abi >= 3) set |= kTruncate;
  return set;
}

std::uint64_t rights_of(PathAccess access, int abi) {
  std::uint64_t rights = 0;
  if (access.has(PathAccess::kRead)) rights |= kReadSet;
  if (access.has(PathAccess::kWrite)) rights |= write_set(abi) | kReadSet;
  if (access.has(PathAccess::kExecute)) rights |= kExecuteSet;
  return rights;
}

}  // namespace

int landlock_abi_version() {
  const int v = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return v < 0 ? 0 : v;
}

Result<SandboxStatus, SandboxError> LandlockSandbox::enforce(const SandboxPlan& plan) {
  if (!plan.restricts()) return domain::SandboxEnforced{};
  const int abi = landlock_abi_version();
  if (abi < 1) {
    if (plan.posture == domain::Posture::Deny)
      return std::unexpected(SandboxError::Unsupported{std::string(kLandlockFailClosed)});
    return domain::SandboxNotEnforced{};
  }

  // The handled classes come from the plan, not from its grants: a class
  // restricted without any grant must still be refused everywhere.
  std::uint64_t handled = 0;
  if (plan.handled.has(PathAccess::kRead)) handled |= kReadSet;
  if (plan.handled.has(PathAccess::kWrite)) handled |= write_set(abi);
  if (plan.handled.has(PathAccess::kExecute)) handled |= kExecuteSet;

  const RulesetAttr attr{handled};
  UniqueFd ruleset(create_ruleset(&attr, sizeof attr, 0));
  if (!ruleset) return std::unexpected(ruleset_failed(errno));

  for (const auto& grant : plan.grants) {
    std::uint64_t access = rights_of(grant.access, abi) & handled;
    if (access == 0) continue;
    UniqueFd path(::open(grant.path.c_str(), O_PATH | O_CLOEXEC));
    if (!path) continue;
    struct stat st {};
    if (::fstat(path.get(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) access &= kFileRights;
    if (access == 0) continue;
    if (add_rule(ruleset.get(), PathBeneathAttr{access, path.get()}) != 0)
      return std::unexpected(ruleset_failed(errno));
  }

  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(ruleset_failed(errno));
  if (restrict_self(ruleset.get()) != 0) return std::unexpected(ruleset_failed(errno));
  // Only rights the running ABI knows were asked for, so the kernel
  // enforces all of them.
  return domain::SandboxEnforced{};
}

std::shared_ptr<domain::SandboxEnforcer> default_enforcer() {
  return std::make_shared<LandlockSandbox>();
}

}  // namespace kavo::infrastructure
