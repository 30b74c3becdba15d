// The sandbox plan of an agent launch: the trees beneath the project root
// that the agent's process may read or write, compiled from its effective
// permissions, and the port that enforces a plan on the spawning thread.
//
//   auto plan = compile_sandbox_plan(effective, "/work/app");
//   // plan->grants: {"/work/app/src", read}, ...; plan->handled: what is refused
//   // everywhere outside the grants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/permission/permission.hpp"

namespace kavo::domain {

// Access flags in one byte. The compiler sets read and write only; write
// brings reading with it, write-only does not (confinement uses it to keep
// writing as free as the user left it without widening reads).
struct PathAccess {
  static constexpr std::uint8_t kRead = 1;
  static constexpr std::uint8_t kWrite = 2;
  static constexpr std::uint8_t kExecute = 4;
  static constexpr std::uint8_t kWriteOnly = 8;

  std::uint8_t bits = 0;

  constexpr bool has(std::uint8_t flag) const { return (bits & flag) != 0; }
  constexpr bool empty() const { return bits == 0; }
  friend constexpr bool operator==(PathAccess, PathAccess) = default;
};

struct PathGrant {
  // The project root, or a tree inside it; lexically normal (no `.`, `..`
  // or doubled `/`).
  std::string path;
  PathAccess access;
  friend bool operator==(const PathGrant&, const PathGrant&) = default;
};

// What a deny rule takes out of the agent's view of the project, in its
// private mount namespace: a read deny hides its tree (an empty read-only
// folder or file over it), a write deny keeps it read-only. Only that
// tree is taken out: the grants above it stand.
struct CarveOut {
  // The tree the rule's fixed prefix names, within the project root.
  std::string path;
  // The deny glob, relative to the root, when it names less than the whole
  // tree (`**/.env`, `keys/*.pem`): what matches it beneath `path` when the
  // agent starts is carved. Empty: the whole tree.
  std::string pattern;
  // `kRead`: hidden; `kWrite`: read-only.
  PathAccess access;
  // The rule names `path` as a folder (`secrets/**`): missing at the
  // start, it is made, so that the agent cannot put a link in its place.
  bool folder = false;
  friend bool operator==(const CarveOut&, const CarveOut&) = default;
};

// The grants and handled rights of a plan where no private view can carve
// the denies out: a deny drops every allowed tree of its class that holds
// it or lies within it, and its class is restricted.
struct LandlockOnly {
  std::vector<PathGrant> grants;
  PathAccess handled;
  friend bool operator==(const LandlockOnly&, const LandlockOnly&) = default;
};

// A folder (or file) outside the project that the agent's program shares
// with the user's other sessions (Claude Code's `~/.claude`), replaced in
// the agent's private view by one of its own, with only the paths of the
// shared one that it needs bound back in at their names: the user's setup
// read-only, its own transcript folder writable. Everything else of the
// shared folder, present or future, is the agent's own. Landlock rules
// follow the folders, not their names: the replacement and the kept paths
// are granted, the shared folder never is.
struct Substitute {
  struct Kept {
    // Plain names beneath `shared`, joined by "/".
    std::string path;
    // Written (made when missing); else read, and bound only when there.
    bool writable = false;
    friend bool operator==(const Kept&, const Kept&) = default;
  };
  // Absolute and lexically normal; its last component is a plain name.
  std::string shared;
  // The agent's own folder (file), beneath the project root.
  std::string replacement;
  std::vector<Kept> kept;
  // `shared` and `replacement` are files, not folders; nothing is kept.
  bool file = false;
  friend bool operator==(const Substitute&, const Substitute&) = default;
};

struct SandboxPlan {
  // In order of first appearance; no two grants share a path.
  std::vector<PathGrant> grants;
  Posture posture = Posture::Ask;
  // The rights the rule set restricts: refused everywhere but beneath the
  // grants that bring them. Empty means no restriction. A class with a deny
  // rule, or every class under a deny posture, is restricted even when
  // nothing of it is granted, so that no policy is reported as enforced
  // while running unconfined.
  PathAccess handled;
  // The project root. A grant beneath it is opened beneath it without
  // following links, so that a link inside the project grants nothing
  // outside; any other grant (a system folder) is opened as it is.
  std::string root;
  // Trees that stay read-only under a write grant above them: such a grant
  // writes everything beneath it but these. Grants inside them stand.
  std::vector<std::string> read_only;
  // The deny rules' trees within the project, in rule order.
  std::vector<CarveOut> carve_outs;
  // Present exactly when there are carve-outs.
  std::optional<LandlockOnly> without_view;
  // Shared folders replaced in the agent's view. Where no view can be
  // made, no grant reaches into a shared folder but its kept one.
  std::vector<Substitute> substitutes;
  // Where the user's programs listen on named sockets (`/tmp`,
  // `/var/tmp`, the runtime folder): in the agent's view each is an empty
  // folder of its own, written freely, into which what the plan grants
  // beneath it, the shared folders' parents, `socket_folders` and
  // `program_trees` are bound back.
  std::vector<std::string> private_folders;
  // The agent's temporary folder (its TMPDIR), in the project: in its view
  // a fresh file system of its own, as its /tmp is, so that the sockets it
  // makes there are its own to reach and none on the disk is. Where no
  // view is made, the folder itself. Empty: none.
  std::string temp;
  // The folders of Kavo's whose named sockets the agent connects to (the
  // one holding its project's MCP socket and nothing else): bound back
  // read-only as folders, so that a socket made again there is reached,
  // and the only ones Landlock lets it reach where the kernel governs that.
  std::vector<std::string> socket_folders;
  // What the agent's program needs to start (its tree, its interpreter's):
  // bound back read-only where it lies in a private folder, whatever the
  // plan restricts.
  std::vector<std::string> program_trees;
  // Sockets of the user's programs outside those folders (docker's):
  // covered by an empty file in the view where they exist.
  std::vector<std::string> sealed;
  // What the user's programs run later (git's hooks and configuration):
  // read-only in the view whatever the grants; in the project, one missing
  // now once it is made.
  std::vector<std::string> run_later;
  // The agent whose launch the plan confines (its run folder), and which
  // launch of it (each turn of a launch starts under the same): a start
  // ends what the agent's earlier launches left running. Empty and 0 for
  // a start that is no launch of an agent's.
  std::string agent;
  std::uint64_t launch = 0;

  // Whether enforcing the plan restricts anything.
  bool restricts() const { return !handled.empty() || !carve_outs.empty(); }

  friend bool operator==(const SandboxPlan&, const SandboxPlan&) = default;
};

// Whether `path` is `tree` or lies beneath it, by whole components
// (`/srv/app2` is not inside `/srv/app`).
bool path_within(std::string_view tree, std::string_view path);

// The literal directory part of a path glob: the text before its first `*`,
// `?` or `[`, cut back to its last `/`, without trailing `/`.
std::string static_prefix(std::string_view glob);

// Nothing without effective permissions. Grants come from the read, write
// and delete allow rules; a tree that would leave the project root is
// dropped, and so is an allowed tree within a tree that a deny takes out
// whole. A right that no allow rule brings in stays free unless the
// posture is `deny`; the denies are carved out. Never fails; reads
// nothing but its arguments.
std::optional<SandboxPlan> compile_sandbox_plan(const std::optional<EffectivePermissions>& perms,
                                                std::string_view project_root);

// The plan as Landlock alone enforces it (`without_view`), for a kernel
// that gives no private view; a plan without carve-outs is returned as it is.
SandboxPlan without_carve_outs(const SandboxPlan& plan);

// Grants `access` beneath `path` in both forms of `plan`, the one with a
// private view and the one Landlock enforces alone: a grant pushed onto
// `plan.grants` alone is lost where no view can be made.
void add_grant(SandboxPlan& plan, const std::string& path, PathAccess access);

// The trees of the project the agent reads under `plan` that it cannot read
// under `without_carve_outs(plan)`.
std::vector<std::string> unreadable_without_view(const SandboxPlan& plan);

// What an agent's own process needs of the files Kavo keeps for it.
struct AgentQuarters {
  // Written: its request folders.
  std::vector<std::string> writable;
  // Read: its run folder.
  std::vector<std::string> readable;
  // Written, and its own in its view: its temporary folder (its TMPDIR),
  // see `SandboxPlan::temp`. Empty: none.
  std::string temp = {};
};

// What a confined agent is kept from outside its project: the user's
// programs that would act for it, and what they run later.
struct UserPrograms {
  // Made its own in its view: see `SandboxPlan::private_folders`.
  std::vector<std::string> private_folders;
  // What the user's shell, git and desktop session run at their start,
  // and Kavo's own folders: kept read-only, made by no one, under a grant
  // that writes around them.
  std::vector<std::string> start_files;
};

// Docker's sockets, which run whatever a client asks as root or the user.
inline constexpr std::string_view kSealedSockets[] = {"/run/docker.sock", "/var/run/docker.sock"};

// The variables a confined agent does not get: each leads to a program of
// the user's that acts for whoever reaches it.
inline constexpr std::string_view kUnpassedVariables[] = {"DISPLAY", "WAYLAND_DISPLAY",
                                                          "XAUTHORITY", "SSH_AUTH_SOCK"};

// Adds `programs` to the plan of a confined agent (confine_agent), and
// seals docker's sockets. A plan that restricts nothing is left as it is.
void keep_from_user_programs(SandboxPlan& plan, const UserPrograms& programs);

// Lets a confined agent reach Kavo's named socket `path`, and any other
// socket in the same folder.
void reach_socket(SandboxPlan& plan, const std::string& path);

// Adds `substitute` to the plan of an agent (confine_agent): its
// replacement folder and its writable kept paths are written, its other
// kept paths read; a replacement file is read and written in place, never
// replaced, made or removed.
void substitute_shared(SandboxPlan& plan, const Substitute& substitute);

// The system's folders a read-restricting plan leaves readable and
// executable, so that a program can start at all.
inline constexpr std::string_view kSystemFolders[] = {"/usr",   "/bin",    "/lib", "/lib32",
                                                      "/lib64", "/libx32", "/etc"};

// Turns the plan of an agent into its confinement. A plan that restricts
// nothing is left as it is: an agent without a sandbox is trusted as the
// user is. Otherwise:
//   - writing is restricted too (write-only everywhere when the user left
//     it free), and the project's `.kavoi/` stays read-only: the user's
//     grants lose their writing there, and only the agent's writable
//     quarters are written, so that no request folder but its own is;
//   - the quarters, `/dev/null` and `/dev/tty` are granted;
//   - a plan that restricts reading grants reading the system's folders.
// Pure, as the compiler is.
void confine_agent(SandboxPlan& plan, const AgentQuarters& quarters);

struct SandboxError {
  struct Unsupported {
    static constexpr std::string_view kText = "kernel/landlock too old to enforce sandbox: {}";
    std::string detail;
  };
  struct RulesetFailed {
    static constexpr std::string_view kText = "failed to apply sandbox ruleset: {}";
    std::string detail;
  };
  KAVO_ERROR_ENUM(SandboxError, Unsupported, RulesetFailed);
};

enum class SandboxKind : std::uint8_t { Landlock };

// The rule set binds the thread in full, or the plan restricts nothing.
struct SandboxEnforced {
  friend bool operator==(const SandboxEnforced&, const SandboxEnforced&) = default;
};
// Applied, but the kernel handles fewer rights than asked for.
struct SandboxDegraded {
  std::string note;
  friend bool operator==(const SandboxDegraded&, const SandboxDegraded&) = default;
};
// No Landlock and an `ask` posture: the child runs unconfined.
struct SandboxNotEnforced {
  friend bool operator==(const SandboxNotEnforced&, const SandboxNotEnforced&) = default;
};
using SandboxStatus = std::variant<SandboxEnforced, SandboxDegraded, SandboxNotEnforced>;

// Applies a plan to the calling thread and to every process it spawns
// afterwards; call it on a thread of its own that then spawns the child.
class SandboxEnforcer {
 public:
  virtual ~SandboxEnforcer() = default;
  virtual SandboxKind kind() const = 0;
  virtual Result<SandboxStatus, SandboxError> enforce(const SandboxPlan& plan) = 0;
  // Whether this kernel lets the enforcer confine a child at all: where it
  // does not, a plan that restricts something runs unconfined
  // (`SandboxNotEnforced`) or, under a deny posture, not at all.
  virtual bool available() const { return true; }
};

}  // namespace kavo::domain
