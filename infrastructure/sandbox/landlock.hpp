// The Landlock sandbox enforcer: turns a sandbox plan into a Landlock rule
// set bound to the calling thread and everything it starts afterwards.
// Call `enforce` on a fresh thread that then starts the child and does
// nothing else: a rule set can never be lifted.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "domain/permission/sandbox.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/sandbox/agent_holder.hpp"
#include "infrastructure/sandbox/cover_keeper.hpp"
#include "infrastructure/sandbox/nested_git.hpp"
#include "infrastructure/sandbox/private_view.hpp"
#include "infrastructure/sandbox/socket_gate.hpp"

namespace kavo::infrastructure {

// The Landlock ABI version the running kernel offers; 0 when it offers
// none (no system call, or Landlock disabled at boot).
int landlock_abi_version();

// What keeps a confined agent while it runs; dropped, it is all ended,
// unless it was let go (`linger`): what the agent left running then stays,
// with its covers, until it ends by itself or the agent is launched again
// (see leftovers.hpp).
class AgentKeep {
 public:
  AgentKeep() = default;
  AgentKeep(AgentKeep&&) noexcept = default;
  AgentKeep& operator=(AgentKeep&& other) noexcept;
  ~AgentKeep();

  void linger();

  std::unique_ptr<AgentHolder> holder;
  std::unique_ptr<CoverKeeper> keeper;
  // Tells the repositories it makes that the user's git would run.
  std::unique_ptr<NestedGitWatch> nested;
  // Whose launch it is (see SandboxPlan::agent).
  std::string agent;
  std::uint64_t launch = 0;

 private:
  void let_go();
  bool lingering_ = false;
};

// What a confined child applies to itself between fork and exec, built
// before the fork: its private view, then its rule set.
class ChildConfinement {
 public:
  // Enters the private view, moves to `cwd` (none: stays) inside it, so
  // that a working folder beneath a read-only tree is reached through the
  // view, and applies the rule set, then its socket gate or, with a view
  // but no gate, its tracker (see agent_holder.hpp), whose listener it
  // leaves in `*listener` for us. 0, or the errno of the failed step with
  // `*step` naming it. Async-signal-safe.
  // `made`: the child was started in the user and mount namespace its
  // view needs (see namespaces()). `held`: it shares our memory, held
  // until `keep` has tied it to a holder; its ender is started only then,
  // once per confinement.
  int enter(const char* cwd, const char** step, int* listener, bool made = false,
            bool held = false) const noexcept;
  // The namespaces a child that shares our memory must be started in,
  // since it cannot make them itself (CLONE_ flags; 0: none).
  int namespaces() const;
  // The held start (`kavo_holder`, opened), which the child becomes once
  // confined, so that it holds none of our memory while it waits; none
  // where it is not found, and the child is then a fork of ours.
  int held_start() const { return held_start_.get(); }
  const domain::SandboxStatus& status() const { return status_; }
  // Whether its connects are answered by a socket gate of ours.
  bool gated() const { return gate_.has_value(); }
  // Whether the child hands us its filter's listener: its gate's or its
  // tracker's.
  bool hands_listener() const { return gated() || (view_.has_value() && ruleset_); }
  // Why `path` may be missing in the child's view: its folder is one made
  // the agent's own and nothing bound back holds it. Empty otherwise.
  std::string why_missing(const std::string& path) const;
  // What stands beside the child, started held with this confinement,
  // before its program runs: the keeper of its covers (none when nothing
  // is carved), the holder that ends all of it with us (none without a
  // view of its own) and the gate that answers its connects. Why not
  // otherwise: the launch stops.
  Result<AgentKeep, std::string> keep(HeldChild& child, CoverKeeper::Lost lost = {}) const;

 private:
  friend class LandlockSandbox;
  // A private folder's fresh tree in the child's view, granted to it: a
  // rule that only the child can place, on what it mounted.
  struct OwnFolder {
    std::string path;
    std::uint64_t rights = 0;
    std::string step;
    // Made, empty, in the folder it lies in.
    bool make = false;
  };
  std::optional<PrivateView> view_;
  std::vector<OwnFolder> own_;
  UniqueFd ruleset_;
  std::optional<GateRules> gate_;
  UniqueFd held_start_;
  // Its ender (see holder/held_start.hpp), where Landlock scopes signals:
  // the two ends of its word socket (ours goes to the holder) and its
  // arguments, built before the child is made.
  mutable UniqueFd ender_ours_;
  mutable UniqueFd ender_theirs_;
  std::optional<CStringVector> ender_argv_;
  // Set by the held child, which shares our memory while we wait: a
  // second child gets none, since the word wakes one ender only.
  mutable bool ender_started_ = false;
  // Its holder, started on a thread of its own while the child is made;
  // taken once, by `keep`.
  mutable std::future<Result<std::unique_ptr<AgentHolder>, std::string>> holder_;
  std::string agent_;
  std::uint64_t launch_ = 0;
  domain::SandboxStatus status_ = domain::SandboxEnforced{};
  // The project, and its gitlinks kept read-only (see keep_run_later).
  std::string root_;
  std::vector<std::string> gitlinks_;
};

class LandlockSandbox final : public domain::SandboxEnforcer {
 public:
  // `private_view`: whether a child's read-only trees may be kept by a
  // private mount namespace where the kernel allows one; without it a
  // write grant above such a tree is split over the tree's neighbours.
  // `socket_gate`: whether a kernel whose Landlock does not govern named
  // sockets has a gate of ours stand in (off only to show what it keeps).
  explicit LandlockSandbox(bool private_view = true, bool socket_gate = true)
      : private_view_(private_view), socket_gate_(socket_gate) {}

  domain::SandboxKind kind() const override { return domain::SandboxKind::Landlock; }
  // Applies nothing for a plan that restricts nothing. Otherwise every
  // handled class is refused outside the grants; grants on paths that
  // cannot be opened are skipped. Without Landlock a deny posture fails
  // closed and any other is `SandboxNotEnforced`. A thread cannot enter a
  // namespace of its own, so read-only trees are kept by the split.
  Result<domain::SandboxStatus, domain::SandboxError> enforce(
      const domain::SandboxPlan& plan) override;
  bool available() const override { return landlock_abi_version() >= 1; }

  // The same plan for a child to apply to itself after fork: its
  // read-only trees kept by a private view where the kernel allows one.
  Result<ChildConfinement, domain::SandboxError> prepare(const domain::SandboxPlan& plan) const;

 private:
  bool private_view_;
  bool socket_gate_;
};

// The note of a child whose read-only trees had to be kept by the split:
// no private view (the kernel refuses user namespaces, or the enforcer was
// made without one).
inline constexpr std::string_view kSplitNote =
    "user namespaces are not available: `.kavoi/` is kept read-only by granting writing beside "
    "it, so nothing new can be made directly in the project root or the folders above it";

// The note of a child whose deny rules could not be carved out (no
// private view): each deny drops the allowed trees that hold it.
inline constexpr std::string_view kCarveNote =
    "user namespaces are not available: a deny rule drops every allowed tree that holds it";
// The same for a rule set bound to a thread, which has no view of its own.
inline constexpr std::string_view kThreadCarveNote =
    "a thread is confined, not a process with a view of its own: a deny rule drops every allowed "
    "tree that holds it";

// The note of a child whose program's shared state no view replaces by
// its own: the shared folders are granted to it not at all (but its kept
// folder), so that it reads and writes nothing of the user's other
// sessions; what it then cannot read or write follows.
inline constexpr std::string_view kSubstituteNote =
    "user namespaces are not available: the agent program's shared state is not granted, only "
    "its own part of it; it cannot read or write";

// The note of a child that can reach the user's programs: no view makes
// their folders its own, and the kernel's Landlock does not govern
// connecting to a named socket.
inline constexpr std::string_view kReachNote =
    "user namespaces are not available and landlock cannot refuse named sockets: the agent can "
    "reach the user's programs (tmux, the D-Bus session bus, the SSH agent, docker) and have them "
    "act for it";

// The same where the socket gate is switched off.
inline constexpr std::string_view kUngatedNote =
    "the socket gate is off and landlock cannot refuse named sockets: the agent can reach the "
    "user's programs listening outside its own folders and have them act for it";

// The note of a child on a kernel whose Landlock does not scope signals
// (before ABI 6).
std::string unscoped_signals_note(int abi);

// The note of a child whose project's git hooks and configuration no view
// keeps read-only.
inline constexpr std::string_view kRunLaterNote =
    "user namespaces are not available: git's hooks and configuration in the project stay "
    "writable to the agent, and the user's next git command runs them";

inline constexpr std::string_view kLandlockFailClosed =
    "landlock unavailable on this kernel but the policy posture is Deny (fail-closed)";

// What is logged when a plan that restricts something is not enforced: the
// kernel offers no Landlock and the posture lets the child run unconfined.
inline constexpr std::string_view kNotEnforcedNote =
    "landlock unavailable on this kernel: the agent runs unconfined (its posture is not deny)";

// What a kernel of Landlock ABI `abi` leaves free of what `plan`
// restricts: before ABI 3 no rule set handles truncation, so a plan that
// restricts writing lets its child empty files it cannot write. None when
// the kernel enforces every right the plan restricts.
std::optional<std::string> reduced_rights_note(const domain::SandboxPlan& plan, int abi);

std::shared_ptr<domain::SandboxEnforcer> default_enforcer();

}  // namespace kavo::infrastructure
