#include "infrastructure/sandbox/landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "diag/diag.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/git/repository.hpp"
#include "infrastructure/sandbox/agent_holder.hpp"
#include "infrastructure/sandbox/holder/held_start.hpp"
#include "infrastructure/sandbox/leftovers.hpp"
#include "infrastructure/sandbox/namespace_filter.hpp"
#include "infrastructure/sandbox/run_later.hpp"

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
// Connecting to a named Unix socket, from ABI 9 on; not in every installed
// header yet. Refused unless a rule allows the socket's path, or the
// socket was made inside the same domain.
constexpr std::uint64_t kResolveUnix = 1ULL << 16;
constexpr int kResolveUnixAbi = 9;

constexpr std::uint64_t kReadSet = kExecute | kReadFile | kReadDir;  // 0xd
constexpr std::uint64_t kWriteSetV1 = 0x1ff2;
constexpr std::uint64_t kExecuteSet = kExecute;
constexpr std::uint64_t kFileRights =
    kExecute | kWriteFile | kReadFile | kTruncate | kResolveUnix;

// What the rule set scopes from ABI 6 on: signals to processes outside
// the sandbox and connections to abstract sockets made outside it.
constexpr std::uint64_t kScopeAbstractSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// The thin wrapper over the three system calls. The kernel reads as much
// of the attribute as the size given says, so an older ABI gets less.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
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
  if (access.has(PathAccess::kWriteOnly)) rights |= write_set(abi);
  if (access.has(PathAccess::kExecute)) rights |= kExecuteSet;
  return rights;
}

class Rules {
 public:
  explicit Rules(int ruleset) : ruleset_(ruleset) {}

  // A rule on an open path; a file keeps only the rights a file has.
  int add(int fd, std::uint64_t access) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) access &= kFileRights;
    if (access == 0) return 0;
    if (add_rule(ruleset_, PathBeneathAttr{access, fd}) == 0) return 0;
    // A kernel-internal file system takes no rule; nothing is lost by it.
    return errno == EBADFD ? 0 : errno;
  }

  // Everything beneath the folder `top` but the trees `hidden`, given
  // relative to it: every entry along the way to one of them is granted
  // except the one that leads there; links are granted nothing.
  int add_around_all(int top, const std::vector<std::string_view>& hidden,
                     std::uint64_t access) const {
    UniqueFd folder(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return 0;
    for (const std::string& name : beneath::names(folder.get())) {
      std::vector<std::string_view> below;
      bool hides = false;
      for (const std::string_view tree : hidden) {
        const std::size_t cut = tree.find('/');
        if (tree.substr(0, cut) != name) continue;
        if (cut == std::string_view::npos) hides = true;
        else below.push_back(tree.substr(cut + 1));
      }
      if (hides) continue;
      UniqueFd entry(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (!entry || ::fstat(entry.get(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      const int err = below.empty() ? add(entry.get(), access)
                                    : add_around_all(entry.get(), below, access);
      if (err != 0) return err;
    }
    return 0;
  }

 private:
  int ruleset_;
};

// A grant's path: beneath the project root without any link when it lies
// in the project, as it is otherwise. ELOOP or EXDEV say the grant would
// reach outside the project through a link.
Result<UniqueFd, int> open_grant(int root, const SandboxPlan& plan, const std::string& path) {
  if (!plan.root.empty() && domain::path_within(plan.root, path)) {
    if (root < 0) return std::unexpected(ENOENT);
    std::string_view relative = std::string_view(path).substr(plan.root.size());
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return beneath::open(root, relative, O_PATH);
  }
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::string_view relative_below(std::string_view top, std::string_view path) {
  path.remove_prefix(top.size());
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

}  // namespace

std::optional<std::string> reduced_rights_note(const SandboxPlan& plan, int abi) {
  if (abi >= 3 || !plan.restricts() || !plan.handled.has(PathAccess::kWrite)) return std::nullopt;
  return "landlock ABI " + std::to_string(abi) +
         " cannot restrict truncation: the agent can empty files it cannot write";
}

namespace {

// The note, logged.
std::optional<std::string> reduced_note(const SandboxPlan& plan, int abi) {
  auto note = reduced_rights_note(plan, abi);
  if (note) diag::diag("[sandbox] " + *note);
  return note;
}

}  // namespace

std::string unscoped_signals_note(int abi) {
  return "landlock ABI " + std::to_string(abi) +
         " cannot scope signals: the agent can signal the user's other processes";
}

int landlock_abi_version() {
  const int v = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return v < 0 ? 0 : v;
}

namespace {

// Whether the rule set also governs connecting to named sockets: for an
// agent's plan, whose sockets are the ones its view binds back.
bool governs_sockets(const SandboxPlan& plan, int abi) {
  return abi >= kResolveUnixAbi && !plan.private_folders.empty();
}

// Kavo's own sockets, and the folders of the agent's own outside the
// project that lie where the user's programs listen (Codex's daemon
// folder): what the view binds back.
std::vector<std::string> reachable_sockets(const SandboxPlan& plan) {
  std::vector<std::string> out = plan.socket_folders;
  for (const domain::PathGrant& grant : plan.grants) {
    if (!grant.access.has(PathAccess::kWrite) || domain::path_within(plan.root, grant.path))
      continue;
    for (const std::string& folder : plan.private_folders)
      if (grant.path != folder && domain::path_within(folder, grant.path))
        out.push_back(grant.path);
  }
  return out;
}

// The rights the rule set of `plan` handles. The classes come from the
// plan, not from its grants: a class restricted without any grant must
// still be refused everywhere.
std::uint64_t handled_rights(const SandboxPlan& plan, int abi) {
  std::uint64_t handled = 0;
  if (plan.handled.has(PathAccess::kRead)) handled |= kReadSet;
  if (plan.handled.has(PathAccess::kWrite)) handled |= write_set(abi);
  if (plan.handled.has(PathAccess::kExecute)) handled |= kExecuteSet;
  if (governs_sockets(plan, abi)) handled |= kResolveUnix;
  return handled;
}

struct BuiltRules {
  UniqueFd ruleset;
  // Grants dropped because they lead out of the project through a link.
  std::vector<std::string> dropped;
};

// The rule set of a plan that restricts something, on a kernel with
// Landlock. A write grant above a read-only tree is split over the tree's
// neighbours unless `kept` (kept by a private view) holds that tree; a
// grant above a shared folder no view replaces (`hidden`) over its
// neighbours.
Result<BuiltRules, SandboxError> build_rules(const SandboxPlan& plan, int abi,
                                             const std::vector<std::string>& kept,
                                             const std::vector<std::string>& hidden = {}) {
  const std::uint64_t handled = handled_rights(plan, abi);
  const bool sockets = governs_sockets(plan, abi);

  RulesetAttr attr{handled, 0, 0};
  std::size_t attr_size = sizeof attr.handled_access_fs;
  if (abi >= 6) {
    attr.scoped = kScopeAbstractSocket | kScopeSignal;
    attr_size = sizeof attr;
  }
  BuiltRules built;
  built.ruleset.reset(create_ruleset(&attr, attr_size, 0));
  if (!built.ruleset) return std::unexpected(ruleset_failed(errno));
  const Rules rules(built.ruleset.get());

  UniqueFd root;
  if (!plan.root.empty()) {
    if (auto opened = beneath::open_root(plan.root)) root = std::move(*opened);
  }
  for (const auto& grant : plan.grants) {
    std::uint64_t access = rights_of(grant.access, abi) & handled;
    if (access == 0) continue;
    auto path = open_grant(root.get(), plan, grant.path);
    if (!path) {
      // A missing path grants nothing and needs no word; one that leads
      // out of the project through a link is dropped and said.
      if (path.error() == ELOOP || path.error() == EXDEV)
        built.dropped.push_back(*beneath::refusal_text(grant.path, path.error()));
      continue;
    }
    const std::uint64_t writing = access & write_set(abi);
    std::vector<std::string_view> unwritten;
    if (writing != 0)
      for (const std::string& tree : plan.read_only)
        if (tree != grant.path && domain::path_within(grant.path, tree) &&
            std::find(kept.begin(), kept.end(), tree) == kept.end())
          unwritten.push_back(relative_below(grant.path, tree));
    std::vector<std::string_view> around;
    for (const std::string& tree : hidden)
      if (tree != grant.path && domain::path_within(grant.path, tree))
        around.push_back(relative_below(grant.path, tree));
    int err = 0;
    if (!around.empty()) {
      // A read-only tree beside a hidden one loses this grant whole.
      around.insert(around.end(), unwritten.begin(), unwritten.end());
      err = rules.add_around_all(path->get(), around, access);
    } else if (!unwritten.empty()) {
      if (access & ~writing) err = rules.add(path->get(), access & ~writing);
      if (err == 0) err = rules.add_around_all(path->get(), unwritten, writing);
    } else {
      err = rules.add(path->get(), access);
    }
    if (err != 0) return std::unexpected(ruleset_failed(err));
  }
  if (sockets)
    for (const std::string& socket : reachable_sockets(plan)) {
      UniqueFd fd(::open(socket.c_str(), O_PATH | O_CLOEXEC));
      if (!fd) continue;
      if (const int err = rules.add(fd.get(), kResolveUnix); err != 0)
        return std::unexpected(ruleset_failed(err));
    }
  return built;
}

// The path with its links resolved, or as given where it does not exist.
std::string real_or_given(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// What the rule set grants at `tree` by the grants on it and above it, as
// the real folders above it would pass it down: a grant split around a
// read-only tree or a shared folder inside `tree` (or holding it) gives
// there only what the split leaves whole.
std::uint64_t granted_at(const SandboxPlan& plan, int abi, std::uint64_t handled,
                         const std::vector<std::string>& kept, const std::string& tree) {
  const auto crosses = [&](const std::string& inner) {
    return domain::path_within(tree, inner) || domain::path_within(inner, tree);
  };
  std::uint64_t out = 0;
  for (const auto& grant : plan.grants) {
    if (!domain::path_within(real_or_given(grant.path), tree)) continue;
    std::uint64_t access = rights_of(grant.access, abi) & handled;
    const auto beneath = [&](const std::string& inner) {
      return inner != grant.path && domain::path_within(grant.path, inner) && crosses(inner);
    };
    if (std::any_of(plan.substitutes.begin(), plan.substitutes.end(),
                    [&](const domain::Substitute& s) { return beneath(s.shared); }))
      continue;
    for (const std::string& read_only : plan.read_only)
      if (beneath(read_only) && std::find(kept.begin(), kept.end(), read_only) == kept.end())
        access &= ~write_set(abi);
    out |= access;
  }
  return out;
}

// A tree bound back writable into a folder made the agent's own is no
// longer beneath the real folders whose rules passed rights down to it:
// what they gave is granted on the tree itself.
int grant_bound_back(int ruleset, const SandboxPlan& plan, int abi,
                     const std::vector<std::string>& kept, const PrivateFolders& folders) {
  const Rules rules(ruleset);
  const std::uint64_t handled = handled_rights(plan, abi);
  for (const std::string& tree : folders.bound_back_writable()) {
    const std::uint64_t access = granted_at(plan, abi, handled, kept, tree);
    if (access == 0) continue;
    UniqueFd fd(::open(tree.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) continue;
    if (const int err = rules.add(fd.get(), access); err != 0) return err;
  }
  return 0;
}

// The rights each folder made the agent's own is granted: all the rule set
// handles, but no more than what it grants at each tree bound back writable
// inside it, since a rule on a folder reaches every mount beneath it. The
// read-only binds keep themselves.
std::vector<std::pair<std::string, std::uint64_t>> own_folder_rights(
    const SandboxPlan& plan, int abi, const std::vector<std::string>& kept,
    const PrivateFolders& folders) {
  const std::uint64_t handled = handled_rights(plan, abi);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  const std::vector<std::string> writable = folders.bound_back_writable();
  const auto whole = [&](std::uint64_t rights) {
    return (rights & write_set(abi)) == (handled & write_set(abi)) &&
           (rights & kReadSet) == (handled & kReadSet);
  };
  for (const std::string& folder : folders.folders()) {
    std::uint64_t rights = handled;
    std::string holding;
    for (const std::string& tree : writable) {
      if (!domain::path_within(folder, tree)) continue;
      const std::uint64_t there = granted_at(plan, abi, handled, kept, tree);
      if (!whole(there)) holding += (holding.empty() ? "" : ", ") + tree;
      rights &= there;
    }
    if (!whole(rights))
      diag::diag("[sandbox] the agent's own " + folder +
                 " is granted less than all of it: a rule on it would reach what is bound back "
                 "there writable, which the plan grants less: " + holding);
    if (rights != 0) out.emplace_back(folder, rights);
  }
  return out;
}

// The shared folders of a plan no view replaces: each is made, with its
// kept folder, and left out of every grant, which the note says.
Result<std::vector<std::string>, SandboxError> unreplaced(const SandboxPlan& plan,
                                                          std::string& note) {
  std::vector<std::string> hidden;
  if (plan.substitutes.empty()) return hidden;
  if (auto made = make_substitute_folders(plan); !made)
    return std::unexpected(SandboxError::RulesetFailed{made.error()});
  std::string more(kSubstituteNote);
  for (std::size_t i = 0; i < plan.substitutes.size(); ++i) {
    const domain::Substitute& substitute = plan.substitutes[i];
    hidden.push_back(substitute.shared);
    more += (i ? ", " : ": ") + substitute.shared;
    for (std::size_t k = 0; k < substitute.kept.size(); ++k)
      more += (k ? ", " : " (but ") + substitute.kept[k].path +
              (substitute.kept[k].writable ? "" : " read-only") +
              (k + 1 == substitute.kept.size() ? ")" : "");
  }
  note += (note.empty() ? "" : "; ") + more;
  return hidden;
}

std::optional<std::string> dropped_note(const std::vector<std::string>& dropped) {
  if (dropped.empty()) return std::nullopt;
  std::string note = "grants dropped, they lead out of the project through a link: ";
  for (std::size_t i = 0; i < dropped.size(); ++i) note += (i ? "; " : "") + dropped[i];
  diag::diag("[sandbox] " + note);
  return note;
}

// What a plan's denies cost where they cannot be carved out.
std::optional<std::string> carve_note(const SandboxPlan& plan, std::string_view why) {
  if (plan.carve_outs.empty()) return std::nullopt;
  std::string note(why);
  const std::vector<std::string> lost = domain::unreadable_without_view(plan);
  if (lost.empty())
    note += "; nothing the agent could read is lost";
  else
    for (std::size_t i = 0; i < lost.size(); ++i)
      note += (i ? ", " : "; it cannot read ") + lost[i];
  diag::diag("[sandbox] " + note);
  return note;
}

// What is left open where neither the view nor the rule set keeps the
// user's programs' sockets from the agent.
std::optional<std::string> reach_note(const SandboxPlan& plan, int abi, bool private_folders,
                                      bool gated) {
  if (plan.private_folders.empty() || governs_sockets(plan, abi) || gated) return std::nullopt;
  const std::string_view note = private_folders ? kUngatedNote : kReachNote;
  diag::diag("[sandbox] " + std::string(note));
  return std::string(note);
}

// What a kernel that does not scope signals leaves open to an agent.
std::optional<std::string> unscoped_note(const SandboxPlan& plan, int abi) {
  if (plan.private_folders.empty() || abi >= 6) return std::nullopt;
  std::string note = unscoped_signals_note(abi);
  diag::diag("[sandbox] " + note);
  return note;
}

void add_note(std::string& note, std::optional<std::string> more) {
  if (!more) return;
  note += (note.empty() ? "" : "; ") + *more;
}

// With a view of its own, what a plan lets the agent write in a private
// folder outside the project and its program is made anew in the agent's
// own folder: bound back, the user's real one would be shared with the
// user and every other agent (Codex's daemon folder, where their daemons
// listen). What it only reads there (its program) is still bound back.
// The grants taken out go to `fresh`.
SandboxPlan own_instead(SandboxPlan plan, std::vector<domain::PathGrant>& fresh) {
  const auto within = [](const std::vector<std::string>& trees, const std::string& path) {
    return std::any_of(trees.begin(), trees.end(),
                       [&](const std::string& tree) { return domain::path_within(tree, path); });
  };
  std::erase_if(plan.grants, [&](const domain::PathGrant& grant) {
    const bool writes =
        grant.access.has(PathAccess::kWrite) || grant.access.has(PathAccess::kWriteOnly);
    if (!writes || domain::path_within(plan.root, grant.path) ||
        within(plan.program_trees, grant.path))
      return false;
    const bool inside = std::any_of(plan.private_folders.begin(), plan.private_folders.end(),
                                    [&grant](const std::string& folder) {
                                      return grant.path != folder &&
                                             domain::path_within(folder, grant.path);
                                    });
    if (inside) fresh.push_back(grant);
    return inside;
  });
  return plan;
}

int restrict_thread(int ruleset) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (restrict_self(ruleset) != 0) return errno;
  return 0;
}

struct EnderStart {
  int program;
  char* const* argv;
  int word;
  int error;
};

// On a stack of the held child's, sharing its memory until its exec.
__attribute__((no_sanitize("address", "undefined"))) int ender_body(void* argument) {
  auto* start = static_cast<EnderStart*>(argument);
  static char* const kNoEnvironment[] = {nullptr};
  // Out of the agent's session, and deaf to what its terminal or a stop of
  // the agent's group sends, before the held child goes on: ignored
  // signals stay ignored across the exec.
  ::syscall(SYS_setsid);
  struct KernelAction {
    unsigned long handler, flags, restorer, mask;
  } ignore{reinterpret_cast<unsigned long>(SIG_IGN), 0, 0, 0};
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
    ::syscall(SYS_rt_sigaction, sig, &ignore, nullptr, sizeof ignore.mask);
  // Its own copy of the descriptors: the word is kept across this exec,
  // for it alone.
  if (::syscall(SYS_fcntl, start->word, F_SETFD, 0) == 0)
    ::syscall(SYS_execveat, start->program, "", start->argv, kNoEnvironment, AT_EMPTY_PATH);
  start->error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

// Enters a domain that scopes signals and restricts nothing else, and
// starts the ender in it, a child of our parent's, so that the agent's
// program never has it for a child. The agent's own domain is entered
// afterwards, within it. 0, or the errno.
__attribute__((no_sanitize("address", "undefined"))) int start_ender(int program,
                                                                     char* const* argv,
                                                                     int word) {
  // Moving a file between folders is refused by every rule set that no
  // rule allows it in, whatever it handles: here it is allowed everywhere.
  const RulesetAttr attr{kRefer, 0, kScopeSignal};
  const int scope = create_ruleset(&attr, sizeof attr, 0);
  if (scope < 0) return errno;
  const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int err = root >= 0 && add_rule(scope, PathBeneathAttr{kRefer, root}) == 0 ? 0 : errno;
  if (root >= 0) ::close(root);
  if (err == 0) err = restrict_thread(scope);
  ::close(scope);
  if (err != 0) return err;
  alignas(16) char stack[16 * 1024];
  EnderStart start{program, argv, word, 0};
  if (::clone(ender_body, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD,
              &start) < 0)
    return errno;
  return start.error;
}

}  // namespace

Result<SandboxStatus, SandboxError> LandlockSandbox::enforce(const SandboxPlan& given) {
  if (!given.restricts()) return domain::SandboxEnforced{};
  // A thread cannot enter a namespace of its own: the denies drop the
  // trees around them instead.
  const SandboxPlan plan = domain::without_carve_outs(given);
  const int abi = landlock_abi_version();
  if (abi < 1) {
    if (plan.posture == domain::Posture::Deny)
      return std::unexpected(SandboxError::Unsupported{std::string(kLandlockFailClosed)});
    diag::diag("[sandbox] " + std::string(kNotEnforcedNote));
    return domain::SandboxNotEnforced{};
  }
  std::string substitute_note;
  const std::vector<std::string> hidden = KAVO_TRY(unreplaced(plan, substitute_note));
  if (!substitute_note.empty()) diag::diag("[sandbox] " + substitute_note);
  const BuiltRules built = KAVO_TRY(build_rules(plan, abi, {}, hidden));
  if (const int err = restrict_thread(built.ruleset.get()); err != 0)
    return std::unexpected(ruleset_failed(err));
  std::string note = dropped_note(built.dropped).value_or("");
  add_note(note, substitute_note.empty() ? std::nullopt : std::optional(substitute_note));
  add_note(note, carve_note(given, kThreadCarveNote));
  add_note(note, reach_note(plan, abi, false, false));
  add_note(note, reduced_note(plan, abi));
  if (!note.empty()) return domain::SandboxDegraded{std::move(note)};
  return domain::SandboxEnforced{};
}

Result<ChildConfinement, SandboxError> LandlockSandbox::prepare(const SandboxPlan& asked) const {
  ChildConfinement confinement;
  if (!asked.restricts()) return confinement;
  SandboxPlan given = asked;
  auto gitlinks = keep_run_later(given);
  if (!gitlinks) return std::unexpected(SandboxError::RulesetFailed{gitlinks.error()});
  confinement.root_ = given.root;
  confinement.gitlinks_ = std::move(*gitlinks);
  const int abi = landlock_abi_version();
  if (abi < 1) {
    if (given.posture == domain::Posture::Deny)
      return std::unexpected(SandboxError::Unsupported{std::string(kLandlockFailClosed)});
    diag::diag("[sandbox] " + std::string(kNotEnforcedNote));
    confinement.status_ = domain::SandboxNotEnforced{};
    return confinement;
  }
  std::vector<std::string> kept;
  bool substituted = false;
  bool private_folders = false;
  const bool wants_view = !given.read_only.empty() || !given.carve_outs.empty() ||
                          !given.substitutes.empty() || !given.private_folders.empty() ||
                          !given.run_later.empty();
  const bool with_view = wants_view && private_view_ && PrivateView::available();
  // Without a view the denies cannot be carved: they drop the allowed
  // trees around them, as Landlock alone can say it.
  std::vector<domain::PathGrant> fresh;
  const SandboxPlan plan =
      with_view ? own_instead(given, fresh) : domain::without_carve_outs(given);
  if (with_view) {
    auto view = PrivateView::prepare(plan);
    if (!view) return std::unexpected(SandboxError::RulesetFailed{view.error()});
    for (const std::string& absent : view->absent())
      diag::diag("[sandbox] not carved out, left to the agent program's own rules: " + absent);
    kept = view->kept();
    if (const auto tracked = git::tracked_among(plan.root, view->hidden()); !tracked.empty()) {
      std::string trees;
      for (const std::string& tree : tracked) trees += (trees.empty() ? "" : ", ") + tree;
      diag::diag("[sandbox] git tracks files in what the agent cannot read (" + trees +
                 "): they look deleted to it, and a commit of all its changes (git add -A) "
                 "records their deletion");
    }
    substituted = view->substitutes();
    private_folders = !view->folders().empty();
    if (!view->empty()) confinement.view_ = std::move(*view);
  }
  // The shared folders are granted to no one even with a view, whose binds
  // replace them: the user's save by rename takes a bind away until the
  // keeper puts it back, and the real one must not be granted meanwhile.
  std::string substitute_note;
  const std::vector<std::string> hidden = KAVO_TRY(unreplaced(plan, substitute_note));
  // Logged only where no view replaced the shared state.
  if (substituted) substitute_note.clear();
  if (!substitute_note.empty()) diag::diag("[sandbox] " + substitute_note);
  BuiltRules built = KAVO_TRY(build_rules(plan, abi, kept, hidden));
  confinement.ruleset_ = std::move(built.ruleset);
  if (confinement.view_) {
    const PrivateFolders& folders = confinement.view_->folders();
    if (const int err = grant_bound_back(confinement.ruleset_.get(), plan, abi, kept, folders);
        err != 0)
      return std::unexpected(ruleset_failed(err));
    for (auto& [folder, rights] : own_folder_rights(plan, abi, kept, folders))
      confinement.own_.push_back({folder, rights, "granting the agent its own " + folder});
    // A fresh tree, which no rule on the folder beneath it reaches.
    if (const std::string& temp = confinement.view_->temp(); !temp.empty())
      confinement.own_.push_back(
          {temp, rights_of(PathAccess{PathAccess::kWrite}, abi) & handled_rights(plan, abi),
           "granting the agent its own " + temp});
    // Made empty in its own folder, and granted as the plan grants it,
    // whatever its own folder is granted (less where the project lies in
    // it): Codex's daemon folder, 0700 as Codex wants it.
    for (const domain::PathGrant& grant : fresh) {
      const std::size_t slash = grant.path.rfind('/');
      const std::string parent = grant.path.substr(0, slash == 0 ? 1 : slash);
      const auto& own = folders.folders();
      if (std::find(own.begin(), own.end(), parent) == own.end()) continue;
      confinement.own_.push_back({grant.path, rights_of(grant.access, abi) & handled_rights(plan, abi),
                                  "granting the agent its own " + grant.path, true});
    }
  }
  std::string note = dropped_note(built.dropped).value_or("");
  add_note(note, substitute_note.empty() ? std::nullopt : std::optional(substitute_note));
  if (!plan.read_only.empty() && !with_view) {
    note += (note.empty() ? "" : "; ") + std::string(kSplitNote);
    diag::diag("[sandbox] " + std::string(kSplitNote));
  }
  if (!with_view) add_note(note, carve_note(asked, kCarveNote));
  confinement.agent_ = plan.agent;
  confinement.launch_ = plan.launch;
  // The held start is exec'd once the rule set stands: that one file may
  // be run and read (its exec reads it) where the plan keeps either; a
  // rule set that takes no such rule leaves the child a fork of ours.
  if (auto program = holder_program()) {
    UniqueFd held(::open(program->c_str(), O_PATH | O_CLOEXEC));
    const std::uint64_t rights = (kExecute | kReadFile) & handled_rights(plan, abi);
    if (held && (rights == 0 || add_rule(confinement.ruleset_.get(), {rights, held.get()}) == 0))
      confinement.held_start_ = std::move(held);
  }
  // A domain that scopes signals lets the ender's one kill reach all of
  // the agent and nothing else; before ABI 6 the holder's passes alone end
  // it.
  if (confinement.view_ && confinement.held_start_ && abi >= 6) {
    int word[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, word) != 0)
      return std::unexpected(ruleset_failed(errno));
    confinement.ender_ours_.reset(word[0]);
    confinement.ender_theirs_.reset(word[1]);
    confinement.ender_argv_.emplace(std::vector<std::string>{
        "kavo_holder", holder::kEnderMode, std::to_string(confinement.ender_theirs_.get())});
  }
  // What ends the agent with us is started beside its child, not after
  // (or, without a thread for it, after).
  if (confinement.view_) {
    try {
      confinement.holder_ = std::async(std::launch::async, AgentHolder::spawn);
    } catch (const std::system_error&) {
    }
  }
  if (private_folders && confinement.view_ && socket_gate_ && !governs_sockets(plan, abi)) {
    std::vector<std::string> own = confinement.view_->folders().folders();
    if (!confinement.view_->temp().empty()) own.push_back(confinement.view_->temp());
    confinement.gate_ = GateRules{plan.socket_folders, std::move(own)};
  }
  add_note(note, reach_note(plan, abi, private_folders, confinement.gated()));
  add_note(note, unscoped_note(plan, abi));
  if (!with_view && !plan.run_later.empty()) {
    note += (note.empty() ? "" : "; ") + std::string(kRunLaterNote);
    diag::diag("[sandbox] " + std::string(kRunLaterNote));
  }
  add_note(note, reduced_note(plan, abi));
  if (!note.empty()) confinement.status_ = domain::SandboxDegraded{std::move(note)};
  return confinement;
}

int ChildConfinement::namespaces() const {
  return view_ && !view_->empty() ? CLONE_NEWUSER | CLONE_NEWNS : 0;
}

int ChildConfinement::enter(const char* cwd, const char** step, int* listener, bool made,
                            bool held) const noexcept {
  if (view_)
    if (const int err = view_->enter(step, made); err != 0) return err;
  *step = kWorkingFolderStep;
  if (cwd != nullptr && *cwd != '\0' && ::chdir(cwd) != 0) return errno;
  if (!ruleset_) return 0;
  for (const OwnFolder& own : own_) {
    *step = own.step.c_str();
    if (own.make && ::mkdir(own.path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    const int fd = ::open(own.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = add_rule(ruleset_.get(), PathBeneathAttr{own.rights, fd}) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) return err;
  }
  if (held && ender_theirs_ && !ender_started_) {
    ender_started_ = true;
    *step = "starting what ends the agent (kavo_holder)";
    if (const int err = start_ender(held_start_.get(), ender_argv_->data(), ender_theirs_.get());
        err != 0)
      return err;
  }
  *step = "applying the Landlock rule set";
  if (const int err = restrict_thread(ruleset_.get()); err != 0) return err;
  *step = "refusing the agent namespaces of its own (seccomp)";
  if (const int err = refuse_namespaces(); err != 0) return err;
  if (!gate_ && !view_) return 0;
  int fd;
  if (gate_) {
    *step = "keeping the agent from the user's sockets (seccomp)";
    fd = install_socket_gate();
  } else {
    *step = "tracking the agent's processes (seccomp)";
    fd = install_agent_tracker();
  }
  if (fd < 0) return -fd;
  *listener = fd;
  return 0;
}

std::string ChildConfinement::why_missing(const std::string& path) const {
  if (!view_) return {};
  // Its folder's links resolved, not its own: a link is looked for where it is.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string real = real_or_given(slash == 0 ? "/" : path.substr(0, slash)) + "/" +
                           path.substr(slash + 1);
  const PrivateFolders& folders = view_->folders();
  const auto holds = [&](const std::string& tree) { return domain::path_within(tree, real); };
  const std::vector<std::string> own = folders.folders(), back = folders.bound_back();
  const auto folder = std::find_if(own.begin(), own.end(), holds);
  if (folder == own.end() || std::any_of(back.begin(), back.end(), holds)) return {};
  return " (its folder is hidden by the agent's own " + *folder + ")";
}

AgentKeep& AgentKeep::operator=(AgentKeep&& other) noexcept {
  if (this != &other) {
    let_go();
    holder = std::move(other.holder);
    keeper = std::move(other.keeper);
    nested = std::move(other.nested);
    agent = std::move(other.agent);
    launch = other.launch;
    lingering_ = std::exchange(other.lingering_, false);
  }
  return *this;
}

AgentKeep::~AgentKeep() { let_go(); }

void AgentKeep::linger() {
  lingering_ = true;
  if (holder) holder->linger();
}

void AgentKeep::let_go() {
  if (lingering_ && holder) keep_leftovers(agent, launch, std::move(holder), std::move(keeper));
  lingering_ = false;
}

Result<AgentKeep, std::string> ChildConfinement::keep(HeldChild& child,
                                                      CoverKeeper::Lost lost) const {
  const pid_t pid = child.pid();
  AgentKeep kept;
  kept.agent = agent_;
  kept.launch = launch_;
  // Nothing of its earlier launches runs on beside it, under their terms
  // (Codex's daemon).
  end_leftovers(agent_, launch_);
  const std::string agent = "[sandbox] agent " + std::to_string(pid) + " confined";
  if (!root_.empty()) kept.nested = NestedGitWatch::start(root_, gitlinks_, lost);
  if (!view_) {
    if (ruleset_)
      diag::diag(agent +
                 " by its Landlock rule set; namespaces of its own refused; with no namespace of "
                 "its own, what it leaves running is not ended with Kavo");
    return kept;
  }
  // The gate's listener counts the agent's processes too.
  UniqueFd listener = child.take_listener();
  UniqueFd tracker(listener ? ::fcntl(listener.get(), F_DUPFD_CLOEXEC, 0) : -1);
  // The ender's word goes to the holder alone: whatever ends the holder
  // ends the agent. It goes only beside the tracker: dropped here, it
  // would end the agent before its program ran.
  ender_theirs_.reset();
  if (listener && !tracker)
    return std::unexpected("cannot hold the agent's tracker: " + errno_text(errno));
  UniqueFd ender = std::move(ender_ours_);
  if (holder_.valid()) {
    kept.holder = KAVO_TRY(holder_.get());
    if (!KAVO_TRY(kept.holder->attach(pid, std::move(tracker), std::move(ender))))
      kept.holder.reset();
  } else {
    kept.holder = KAVO_TRY(AgentHolder::start(pid, std::move(tracker), std::move(ender)));
  }
  kept.keeper = KAVO_TRY(CoverKeeper::start(*view_, pid, std::move(lost)));
  // Its thread may not be had (the user's process limit): the launch stops.
  if (gate_) {
    try {
      KAVO_TRY(start_socket_gate(std::move(listener), pid, *gate_));
    } catch (const std::system_error& e) {
      return std::unexpected("cannot answer the agent's connects: " + errno_text(e.code().value()));
    }
  }
  diag::diag(agent + " in its view of " + view_->root() + ": " + view_->summary() +
             (kept.keeper ? ", kept while it runs" : "") + "; namespaces of its own refused" +
             (gate_ ? "; no socket but Kavo's and its own reached" : "") +
             (kept.holder ? "; it ends with Kavo" : ""));
  return kept;
}

std::shared_ptr<domain::SandboxEnforcer> default_enforcer() {
  return std::make_shared<LandlockSandbox>();
}

}  // namespace kavo::infrastructure
