#include "infrastructure/sandbox/namespace_filter.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "infrastructure/sandbox/seccomp_program.hpp"

namespace kavo::infrastructure {

namespace {
namespace seccomp_rules {

using namespace seccomp_program;

constexpr std::uint32_t kClone3 = 435;
constexpr std::uint32_t kCloneNewTime = 0x80;
// The namespace flags `clone` takes; its low byte is the exit signal, so
// CLONE_NEWTIME is read only for `unshare`.
constexpr std::uint32_t kCloneNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                           CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                           CLONE_NEWNET;
constexpr std::uint32_t kUnshareNamespaces = kCloneNamespaces | kCloneNewTime;

// The flags are the first argument.
constexpr std::uint32_t kFlagsAt = kFirstAt;

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr std::uint32_t kUnknown = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

// Instruction offsets below are counted from the instruction after a jump.
constexpr sock_filter kProgram[] = {
    /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, kArchAt),
    /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
    /* 2 */ statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    /* 3 */ statement(BPF_LD | BPF_W | BPF_ABS, kNumberAt),
    /* 4 */ jump(BPF_JMP | BPF_JSET | BPF_K, kX32Bit, 11, 0),    // -> 16
    /* 5 */ jump(BPF_JMP | BPF_JEQ | BPF_K, kClone3, 10, 0),     // -> 16
    /* 6 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_setns, 8, 0),    // -> 15
    /* 7 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 2, 0),  // -> 10
    /* 8 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 4, 0),    // -> 13
    /* 9 */ statement(BPF_RET | BPF_K, kAllow),
    /* 10 */ statement(BPF_LD | BPF_W | BPF_ABS, kFlagsAt),
    /* 11 */ jump(BPF_JMP | BPF_JSET | BPF_K, kUnshareNamespaces, 3, 0),  // -> 15
    /* 12 */ statement(BPF_RET | BPF_K, kAllow),
    /* 13 */ statement(BPF_LD | BPF_W | BPF_ABS, kFlagsAt),
    /* 14 */ jump(BPF_JMP | BPF_JSET | BPF_K, kCloneNamespaces, 0, 2),  // no -> 17
    /* 15 */ statement(BPF_RET | BPF_K, kRefuse),
    /* 16 */ statement(BPF_RET | BPF_K, kUnknown),
    /* 17 */ statement(BPF_RET | BPF_K, kAllow),
};

}  // namespace seccomp_rules
}  // namespace

int refuse_namespaces() noexcept {
  // The filter knows no other architecture's calls: the launch stops.
  if (!seccomp_program::kKnown) return ENOSYS;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  using seccomp_rules::kProgram;
  sock_fprog program{static_cast<unsigned short>(sizeof kProgram / sizeof kProgram[0]),
                     const_cast<sock_filter*>(kProgram)};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return errno;
  return 0;
}

}  // namespace kavo::infrastructure
