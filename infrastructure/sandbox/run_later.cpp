#include "infrastructure/sandbox/run_later.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/unique_fd.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/untrusted_read.hpp"
#include "infrastructure/sandbox/config_text.hpp"
#include "infrastructure/sandbox/nested_git.hpp"

namespace kavo::infrastructure {

namespace {

// Past these the project is refused rather than half kept.
constexpr std::size_t kMaxGitFolders = 256;
constexpr std::size_t kMaxGitFileBytes = 1u << 20;
constexpr int kMaxModuleDepth = 8;

using config_text::lowered;
using config_text::trimmed;

// The last value a git configuration file sets for `section.key` (both
// as git compares them, without case); its includes are not followed.
std::optional<std::string> config_value(std::string_view config, std::string_view section,
                                        std::string_view key) {
  std::optional<std::string> found;
  bool in_section = false;
  std::size_t at = 0;
  while (at < config.size()) {
    std::size_t end = config.find('\n', at);
    if (end == std::string_view::npos) end = config.size();
    const std::string line = trimmed(config.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      in_section = lowered(trimmed(std::string_view(line).substr(
                       1, close == std::string::npos ? std::string::npos : close - 1))) ==
                   section;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_section || equals == std::string::npos ||
        lowered(trimmed(std::string_view(line).substr(0, equals))) != key)
      continue;
    std::string value = trimmed(std::string_view(line).substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"') {
      const std::size_t close = value.find('"', 1);
      value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const std::size_t comment = value.find_first_of("#;");
               comment != std::string::npos) {
      value = trimmed(std::string_view(value).substr(0, comment));
    }
    found = value;
  }
  return found;
}

std::optional<std::string> hooks_path_in(std::string_view config) {
  return config_value(config, "core", "hookspath");
}

std::string lexically_normal(const std::string& path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

class GitFolders {
 public:
  GitFolders(domain::SandboxPlan& plan, int root) : plan_(plan), root_(root) {}

  Result<void, std::string> of_project() {
    const std::string dot_git = plan_.root + "/.git";
    auto look = open_at(dot_git, O_PATH);
    if (!look) {
      if (look.error() == ENOENT) return {};
      return std::unexpected(reason(dot_git, look.error()));
    }
    const auto st = held(look->get());
    if (!st) return std::unexpected(reason(dot_git, st.error()));
    if (S_ISDIR(st->st_mode)) return git_folder(dot_git, 0);
    // A worktree's or a submodule's: the folder it names, wherever it is,
    // and the file that names it is kept.
    auto text = KAVO_TRY(read_text(dot_git));
    keep(dot_git);
    if (!text || !text->starts_with("gitdir:")) return {};
    std::string named = trimmed(std::string_view(*text).substr(7));
    if (named.empty()) return {};
    if (named.front() != '/') named = plan_.root + "/" + named;
    return named_folder(named, 0);
  }

 private:
  bool inside(const std::string& path) const { return domain::path_within(plan_.root, path); }

  // Beneath the root with no link anywhere; elsewhere with no link at the
  // last step, the folders above it being the user's own.
  Result<UniqueFd, int> open_at(const std::string& path, int flags) const {
    if (inside(path)) {
      std::string_view relative = std::string_view(path).substr(plan_.root.size());
      while (relative.starts_with('/')) relative.remove_prefix(1);
      return beneath::open(root_, relative, flags);
    }
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
  }

  static std::string reason(const std::string& path, int err) {
    if (err == ELOOP) return path + " is a link: git would follow it out of what is kept";
    return path + " cannot be read: " + errno_text(err);
  }

  // What `fd` holds; a link, which an O_PATH open at the last step gives
  // as itself, is ELOOP.
  static Result<struct stat, int> held(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
    return st;
  }

  // A file's text, bounded; none when it is missing. A link or anything but
  // a plain file is refused.
  Result<std::optional<std::string>, std::string> read_text(
      const std::string& path, std::size_t bound = kMaxGitFileBytes) const {
    auto look = open_at(path, O_PATH);
    if (!look) {
      if (look.error() == ENOENT) return std::optional<std::string>();
      return std::unexpected(reason(path, look.error()));
    }
    const auto st = held(look->get());
    if (!st) return std::unexpected(reason(path, st.error()));
    if (!S_ISREG(st->st_mode)) return std::unexpected(path + " is not a plain file");
    const std::string through = "/proc/self/fd/" + std::to_string(look->get());
    const UniqueFd fd(::open(through.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(reason(path, errno));
    auto text = read_bounded(fd.get(), path, bound);
    if (!text) return std::unexpected(path + " cannot be read: " + text.error().message());
    return std::optional<std::string>(std::move(*text));
  }

  void keep(const std::string& path) {
    std::vector<std::string>& list = plan_.run_later;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  }

 public:
  // Kept by the grants, which write around it: neither changed nor made.
  void keep_outside(const std::string& path) {
    std::vector<std::string>& list = plan_.read_only;
    if (path != "/" && std::find(list.begin(), list.end(), path) == list.end())
      list.push_back(path);
  }

 private:

  // A path a git file names: inside the project as written, elsewhere with
  // its links resolved, as git resolves them.
  Result<void, std::string> named_folder(const std::string& path, int depth) {
    const std::string normal = lexically_normal(path);
    if (inside(normal)) return git_folder(normal, depth);
    char real[PATH_MAX];
    if (::realpath(normal.c_str(), real) == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return std::unexpected(reason(normal, errno));
    }
    return git_folder(real, depth);
  }

  Result<void, std::string> git_folder(const std::string& git, int depth) {
    if (std::find(seen_.begin(), seen_.end(), git) != seen_.end()) return {};
    if (seen_.size() >= kMaxGitFolders)
      return std::unexpected("the project holds more than " + std::to_string(kMaxGitFolders) +
                             " git folders");
    seen_.push_back(git);
    // What would send the user's git to another folder is kept; a main
    // repository's missing one is made naming itself (`./`, which git and
    // libgit2 both take for the main repository), or the agent could plant
    // one. A worktree's folder: its own configuration here, the rest in the
    // folder it shares with the main one.
    KAVO_TRY(own_commondir(git));
    if (auto common = KAVO_TRY(read_text(git + "/commondir"))) {
      keep(git + "/commondir");
      const std::string named = trimmed(*common);
      const std::string shared = named.empty() || named.front() == '/' ? named : git + "/" + named;
      // The main repository's own is read only where its configuration
      // says so, which the agent cannot.
      KAVO_TRY(plain_or_missing(git + "/config.worktree"));
      if (lexically_normal(shared) != git ||
          std::filesystem::exists(std::filesystem::symlink_status(git + "/config.worktree")))
        keep(git + "/config.worktree");
      if (!named.empty()) KAVO_TRY(named_folder(shared, depth));
    }
    KAVO_TRY(hooks_folder(git + "/hooks"));
    const auto config = KAVO_TRY(read_text(git + "/config"));
    keep(git + "/config");
    if (config)
      if (const auto hooks = hooks_path_in(*config); hooks && !hooks->empty())
        KAVO_TRY(hooks_path(*hooks));
    for (const std::string& worktree : folders_in(git + "/worktrees")) {
      KAVO_TRY(plain_or_missing(worktree + "/config.worktree"));
      keep(worktree + "/config.worktree");
      for (const char* name : {"/commondir", "/gitdir"}) {
        KAVO_TRY(plain_or_missing(worktree + name));
        keep(worktree + name);
      }
    }
    return modules(git + "/modules", depth);
  }

  // Submodules' git folders, named by their paths in the project.
  Result<void, std::string> modules(const std::string& folder, int depth) {
    if (depth >= kMaxModuleDepth) return {};
    for (const std::string& module : folders_in(folder)) {
      auto head = open_at(module + "/HEAD", O_PATH);
      if (head)
        KAVO_TRY(git_folder(module, depth + 1));
      else
        KAVO_TRY(modules(module, depth + 1));
    }
    return {};
  }

  // The folders in `folder`, links left out; none when it cannot be listed.
  std::vector<std::string> folders_in(const std::string& folder) const {
    std::vector<std::string> out;
    auto fd = open_at(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return out;
    for (const std::string& name : beneath::names(fd->get())) {
      struct stat st {};
      if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        out.push_back(folder + "/" + name);
    }
    return out;
  }

  Result<void, std::string> plain_or_missing(const std::string& path) const {
    auto look = open_at(path, O_PATH);
    if (!look) {
      if (look.error() == ENOENT) return {};
      return std::unexpected(reason(path, look.error()));
    }
    const auto st = held(look->get());
    if (!st) return std::unexpected(reason(path, st.error()));
    if (!S_ISREG(st->st_mode)) return std::unexpected(path + " is not a plain file");
    return {};
  }

  // Made only where the agent may write the folder, and only in a git
  // folder (one with a HEAD): it is the user's repository that is changed.
  Result<void, std::string> own_commondir(const std::string& git) {
    if (!may_write(git)) return {};
    auto folder = open_at(git, O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(reason(git, folder.error()));
    struct stat head {};
    if (::fstatat(folder->get(), "HEAD", &head, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const std::string path = git + "/commondir";
    const UniqueFd made(::openat(folder->get(), "commondir",
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!made) {
      if (errno == EEXIST) return {};
      return std::unexpected(path + " cannot be made: " + errno_text(errno));
    }
    constexpr std::string_view kItself = "./\n";
    if (::write(made.get(), kItself.data(), kItself.size()) !=
        static_cast<ssize_t>(kItself.size())) {
      const int err = errno;
      // Left empty, it would stop libgit2 opening the repository at all.
      ::unlinkat(folder->get(), "commondir", 0);
      return std::unexpected(path + " cannot be written: " + errno_text(err));
    }
    return {};
  }

  bool may_write(const std::string& path) const {
    if (!plan_.handled.has(domain::PathAccess::kWrite)) return true;
    return std::any_of(plan_.grants.begin(), plan_.grants.end(), [&](const domain::PathGrant& g) {
      return (g.access.has(domain::PathAccess::kWrite) ||
              g.access.has(domain::PathAccess::kWriteOnly)) &&
             domain::path_within(g.path, path);
    });
  }

  // Made where missing, as git makes it: a hooks folder made later by the
  // agent would be its own.
  Result<void, std::string> hooks_folder(const std::string& path) {
    auto look = open_at(path, O_PATH);
    if (!look && look.error() == ENOENT) {
      if (inside(path)) {
        std::string_view relative = std::string_view(path).substr(plan_.root.size() + 1);
        auto made = beneath::make_folders(root_, relative, 0755);
        if (!made) return std::unexpected(path + " cannot be made: " + errno_text(made.error()));
      } else if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(path + " cannot be made: " + errno_text(errno));
      }
      look = open_at(path, O_PATH);
    }
    if (!look) return std::unexpected(reason(path, look.error()));
    const auto st = held(look->get());
    if (!st) return std::unexpected(reason(path, st.error()));
    if (!S_ISDIR(st->st_mode)) return std::unexpected(path + " is not a folder");
    keep(path);
    return {};
  }

  // `core.hooksPath`: relative to the working tree, as git reads it for
  // a command run at its top.
  Result<void, std::string> hooks_path(const std::string& value) {
    std::string path = value;
    if (path.starts_with("~/")) {
      const char* home = std::getenv("HOME");
      if (home == nullptr || home[0] != '/') return {};
      path = std::string(home) + path.substr(1);
    } else if (path.front() != '/') {
      path = plan_.root + "/" + path;
    }
    path = lexically_normal(path);
    const std::string what = "core.hooksPath " + path;
    if (!inside(path)) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 && errno != ENOENT)
        return std::unexpected(what + " cannot be read: " + errno_text(errno));
      keep(path);
      // Missing, it must not be made by the agent either.
      keep_outside(path);
      return {};
    }
    if (path == plan_.root)
      return std::unexpected(what + " is the project itself: it cannot be kept read-only");
    auto look = open_at(path, O_RDONLY | O_DIRECTORY);
    if (!look && look.error() == ENOENT) {
      std::string_view relative = std::string_view(path).substr(plan_.root.size() + 1);
      if (auto made = beneath::make_folders(root_, relative, 0755); !made)
        return std::unexpected(what + " cannot be made: " + errno_text(made.error()));
      look = open_at(path, O_RDONLY | O_DIRECTORY);
    }
    if (!look) {
      if (look.error() == ELOOP) return std::unexpected(what + " is a link");
      return std::unexpected(what + " cannot be read: " + errno_text(look.error()));
    }
    keep(path);
    return {};
  }

 public:
  // The repositories recorded as gitlinks in `git`'s index, which git
  // recurses into from `tree`, kept as the project's own git folders are;
  // their paths relative to the root go to `kept`.
  Result<void, std::string> gitlinks(const std::string& tree, const std::string& git,
                                     std::vector<std::string>& kept, int depth) {
    if (depth >= kMaxModuleDepth || !inside(git)) return {};
    auto index = read_text(git + "/index", kMaxIndexBytes);
    // One that cannot be read is looked at while the agent runs, and told.
    if (!index || !*index) return {};
    auto links = gitlinks_in(**index);
    if (!links) return {};
    for (const std::string& link : *links) {
      const std::string checkout = tree + "/" + link;
      const std::string dot_git = checkout + "/.git";
      if (!inside(checkout) || checkout == plan_.root) continue;
      auto look = open_at(dot_git, O_PATH);
      if (!look) continue;
      const auto st = held(look->get());
      if (!st) continue;
      std::string folder = dot_git;
      if (!S_ISDIR(st->st_mode)) {
        auto text = read_text(dot_git);
        if (!text || !*text || !(*text)->starts_with("gitdir:")) continue;
        std::string named = trimmed(std::string_view(**text).substr(7));
        if (named.empty()) continue;
        folder = lexically_normal(named.front() == '/' ? named : checkout + "/" + named);
        if (!inside(folder)) continue;
        keep(dot_git);
      }
      KAVO_TRY(git_folder(folder, depth + 1));
      kept.push_back(checkout.substr(plan_.root.size() + 1));
      KAVO_TRY(gitlinks(checkout, folder, kept, depth + 1));
    }
    return {};
  }

 private:
  domain::SandboxPlan& plan_;
  int root_;
  std::vector<std::string> seen_;
};

}  // namespace

Result<std::vector<std::string>, std::string> keep_run_later(domain::SandboxPlan& plan) {
  if (!plan.restricts() || plan.root.empty()) return std::vector<std::string>();
  auto root = beneath::open_root(plan.root);
  if (!root) return std::unexpected(plan.root + ": " + errno_text(root.error()));
  GitFolders folders(plan, root->get());
  KAVO_TRY(folders.of_project());
  for (const std::string& folder : user_git_folders())
    if (!domain::path_within(plan.root, folder)) folders.keep_outside(folder);
  std::vector<std::string> kept;
  if (const std::string git = plan.root + "/.git"; std::filesystem::is_directory(
          std::filesystem::symlink_status(git)))
    KAVO_TRY(folders.gitlinks(plan.root, git, kept, 0));
  return kept;
}

std::vector<std::string> user_git_folders() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config = xdg != nullptr && xdg[0] == '/' ? xdg : std::string(home) + "/.config";
  std::vector<std::string> out;
  for (const std::string& file : {std::string(home) + "/.gitconfig", config + "/git/config"}) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto text = read_bounded(fd.get(), file, kMaxGitFileBytes);
    if (!text) continue;
    for (const auto& [section, key] : {std::pair{"core", "hookspath"}, {"init", "templatedir"}}) {
      auto value = config_value(*text, section, key);
      if (!value || value->empty()) continue;
      if (value->starts_with("~/"))
        *value = std::string(home) + value->substr(1);
      else if (value->front() != '/')
        continue;
      const std::string normal = lexically_normal(*value);
      if (std::find(out.begin(), out.end(), normal) == out.end()) out.push_back(normal);
    }
  }
  return out;
}

}  // namespace kavo::infrastructure
