#include "infrastructure/sandbox/nested_git.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

#include "diag/diag.hpp"
#include "domain/permission/sandbox.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/untrusted_read.hpp"
#include "infrastructure/sandbox/config_text.hpp"

namespace kavo::infrastructure {

namespace {

// Past these a repository is told as one that could not be looked at.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxWatches = 256;

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Git's offset varint of an index of version 4.
std::optional<std::size_t> varint(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[at++]);
  std::uint64_t value = c & 127;
  while ((c & 128) != 0) {
    if (at >= bytes.size() || value > (std::uint64_t{1} << 48)) return std::nullopt;
    c = static_cast<unsigned char>(bytes[at++]);
    value = ((value + 1) << 7) | (c & 127);
  }
  return static_cast<std::size_t>(value);
}

std::optional<std::vector<std::string>> parse_index(std::string_view bytes, std::size_t hash,
                                                    bool& split) {
  const std::uint32_t version = big_endian(bytes, 4);
  const std::uint32_t count = big_endian(bytes, 8);
  std::vector<std::string> out;
  std::string path;
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = at;
    const std::size_t fixed = 40 + hash + 2;
    if (bytes.size() - at < fixed + hash) return std::nullopt;
    const std::uint32_t mode = big_endian(bytes, at + 24);
    const auto flags = static_cast<std::uint16_t>(
        (static_cast<unsigned char>(bytes[at + 40 + hash]) << 8) |
        static_cast<unsigned char>(bytes[at + 41 + hash]));
    at += fixed;
    if ((flags & 0x4000) != 0) {
      if (version < 3) return std::nullopt;
      at += 2;
    }
    if (version == 4) {
      const auto strip = varint(bytes, at);
      if (!strip || *strip > path.size()) return std::nullopt;
      path.resize(path.size() - *strip);
    } else {
      path.clear();
    }
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    path.append(bytes.substr(at, end - at));
    at = end + 1;
    if (version != 4) {
      at = start + ((end - start + 8) & ~std::size_t{7});
      if (at > bytes.size()) return std::nullopt;
    }
    if ((mode & 0170000) == 0160000) out.push_back(path);
  }
  while (bytes.size() - at > hash) {
    if (bytes.size() - at < hash + 8) return std::nullopt;
    if (bytes.substr(at, 4) == "link") split = true;
    const std::size_t size = big_endian(bytes, at + 4);
    if (size > bytes.size() - at - 8 - hash) return std::nullopt;
    at += 8 + size;
  }
  if (bytes.size() - at != hash) return std::nullopt;
  return out;
}

using config_text::lowered;
using config_text::trimmed;

// Whether git runs something for `key` of `section` (any subsection).
bool runs(const std::string& section, const std::string& key) {
  for (const char* whole :
       {"alias", "include", "includeif", "credential", "pager", "difftool", "mergetool", "browser",
        "man"})
    if (section == whole) return true;
  struct Keys {
    const char* section;
    std::array<const char*, 8> keys;
  };
  static constexpr std::array<Keys, 12> kRuns = {{
      {"core",
       {"fsmonitor", "hookspath", "sshcommand", "pager", "editor", "askpass", "gitproxy",
        "alternaterefscommand"}},
      {"sequence", {"editor"}},
      {"diff", {"external", "textconv", "command"}},
      {"merge", {"driver"}},
      {"filter", {"clean", "smudge", "process"}},
      {"gpg", {"program"}},
      {"uploadpack", {"packobjectshook"}},
      {"remote", {"uploadpack", "receivepack", "vcs"}},
      {"interactive", {"difffilter"}},
      {"web", {"browser"}},
      {"submodule", {"update"}},
      {"extensions", {"worktreeconfig"}},
  }};
  for (const Keys& k : kRuns)
    if (section == k.section)
      for (const char* name : k.keys)
        if (name != nullptr && key == name) return true;
  return false;
}

// A folder of the project, beneath its root with no link followed, or
// anywhere else as the user's own with no link at its last step.
Result<UniqueFd, int> open_folder(int root, const std::string& root_path, const std::string& path) {
  if (domain::path_within(root_path, path)) {
    std::string_view relative = std::string_view(path).substr(root_path.size());
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return beneath::open(root, relative.empty() ? "." : relative, O_RDONLY | O_DIRECTORY);
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// A plain file's bytes in `folder`, bounded; none when missing, why not
// for anything else.
Result<std::optional<std::string>, std::string> file_in(int folder, const char* name,
                                                        const std::string& shown,
                                                        std::size_t bound) {
  const UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return std::unexpected(shown + " is a link");
    return std::unexpected(shown + " cannot be read: " + errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(shown + " is not a plain file");
  auto bytes = read_bounded(fd.get(), shown, bound);
  if (!bytes) return std::unexpected(shown + " cannot be read: " + bytes.error().message());
  return std::optional<std::string>(std::move(*bytes));
}

// Looks at the repositories of one index, as git recurses into them.
class Looker {
 public:
  Looker(int root, std::string root_path, const std::vector<std::string>& kept)
      : root_(root), root_path_(std::move(root_path)), kept_(kept) {}

  std::vector<std::string> found;
  // Folders whose change may make a gitlink a repository that runs
  // something: each gitlink's (its `.git`), its git folder's and hooks'.
  std::vector<NestedGitWatch::Watched> watch;

  // The gitlinks of the git folder `git` of the working tree `tree`.
  void index_of(const std::string& tree, const std::string& git, int depth) {
    auto folder = open_folder(root_, root_path_, git);
    if (!folder) return;
    auto index = file_in(folder->get(), "index", git + "/index", kMaxIndexBytes);
    if (!index) return tell(tree, "its index " + index.error());
    if (!*index) return;
    auto links = gitlinks_in(**index);
    if (!links) return tell(tree, "its index " + git + "/index " + links.error());
    for (const std::string& link : *links) checkout(tree + "/" + link, depth);
  }

  // The git folder a working tree's `.git` names: itself, or where its
  // `gitdir:` line sends git. None when it has none; why not, for one git
  // would follow out of the project.
  Result<std::optional<std::string>, std::string> git_of(const std::string& tree) {
    auto folder = open_folder(root_, root_path_, tree);
    if (!folder) return std::optional<std::string>();
    const std::string dot_git = tree + "/.git";
    struct stat st {};
    if (::fstatat(folder->get(), ".git", &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::optional<std::string>();
    if (S_ISLNK(st.st_mode)) return std::unexpected(dot_git + " is a link, which git follows");
    if (S_ISDIR(st.st_mode)) return std::optional<std::string>(dot_git);
    auto text = KAVO_TRY(file_in(folder->get(), ".git", dot_git, kMaxConfigBytes));
    if (!text || !text->starts_with("gitdir:")) return std::optional<std::string>();
    std::string named = trimmed(std::string_view(*text).substr(7));
    if (named.empty()) return std::optional<std::string>();
    if (named.front() != '/') named = tree + "/" + named;
    named = std::filesystem::path(named).lexically_normal().string();
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    return std::optional<std::string>(named);
  }

 private:
  // Its `.git`; for a folder not yet made, the nearest that stands, for
  // the first one missing on the way.
  void watch_for(const std::string& tree) {
    std::string folder = tree;
    std::string name = ".git";
    while (folder.size() > root_path_.size()) {
      if (open_folder(root_, root_path_, folder)) return add_watch(folder, {name});
      const std::size_t slash = folder.rfind('/');
      name = folder.substr(slash + 1);
      folder.resize(slash);
    }
    add_watch(root_path_, {name});
  }

  void add_watch(const std::string& folder, std::vector<std::string> names) {
    if (watch.size() < kMaxWatches) watch.push_back({folder, std::move(names)});
  }

  void tell(const std::string& repository, const std::string& what) {
    found.push_back(repository + ": " + what);
  }

  // A gitlink's folder: git runs there only once it holds a `.git`. One
  // kept read-only since before the agent started is the user's own, but
  // not the index its gitlinks are read from.
  void checkout(const std::string& tree, int depth) {
    if (!domain::path_within(root_path_, tree) || tree == root_path_) return;
    watch_for(tree);
    auto git = git_of(tree);
    if (!git) return tell(tree, git.error());
    if (!*git) return;
    if (!domain::path_within(root_path_, **git))
      return tell(tree, tree + "/.git sends git to " + **git + ", outside the project");
    add_watch(**git, {"config", "config.worktree", "commondir", "hooks", "index"});
    add_watch(**git + "/hooks", {});
    const std::string relative = tree.substr(root_path_.size() + 1);
    if (std::find(kept_.begin(), kept_.end(), relative) != kept_.end()) {
      if (depth + 1 < kMaxDepth) index_of(tree, **git, depth + 1);
      return;
    }
    git_folder(tree, **git, depth);
  }

  void git_folder(const std::string& tree, const std::string& git, int depth) {
    auto folder = open_folder(root_, root_path_, git);
    if (!folder) return tell(tree, git + " cannot be read: " + errno_text(folder.error()));
    struct stat st {};
    if (::fstatat(folder->get(), "commondir", &st, AT_SYMLINK_NOFOLLOW) == 0)
      tell(tree, git + "/commondir sends git to another folder");
    for (const char* name : {"config", "config.worktree"}) {
      const std::string shown = git + "/" + name;
      auto text = file_in(folder->get(), name, shown, kMaxConfigBytes);
      if (!text)
        tell(tree, text.error());
      else if (*text)
        if (const auto what = what_config_runs(**text)) tell(tree, shown + " sets " + *what);
    }
    if (auto hooks = beneath::open(folder->get(), "hooks", O_RDONLY | O_DIRECTORY)) {
      for (const std::string& name : beneath::names(hooks->get()))
        if (!name.ends_with(".sample")) {
          tell(tree, git + "/hooks holds " + name);
          break;
        }
    } else if (hooks.error() == ELOOP) {
      tell(tree, git + "/hooks is a link");
    }
    if (depth + 1 < kMaxDepth) index_of(tree, git, depth + 1);
  }

  int root_;
  std::string root_path_;
  const std::vector<std::string>& kept_;
};

// The project's own gitlinks, read from its git folder wherever it lies.
Looker looked_at(int root, const std::string& root_path, const std::vector<std::string>& kept) {
  Looker looker(root, root_path, kept);
  if (auto git = looker.git_of(root_path); git && *git) looker.index_of(root_path, **git, 0);
  return looker;
}

}  // namespace

Result<std::vector<std::string>, std::string> gitlinks_in(std::string_view index) {
  if (index.size() < 12 || index.substr(0, 4) != "DIRC") return std::unexpected("is no index");
  const std::uint32_t version = big_endian(index, 4);
  if (version < 2 || version > 4)
    return std::unexpected("is of version " + std::to_string(version) + ", unknown");
  for (const std::size_t hash : {std::size_t{20}, std::size_t{32}}) {
    bool split = false;
    if (auto links = parse_index(index, hash, split)) {
      if (split) return std::unexpected("is split over a shared index");
      return std::move(*links);
    }
  }
  return std::unexpected("cannot be read");
}

std::optional<std::string> what_config_runs(std::string_view config) {
  if (config.starts_with("\xef\xbb\xbf")) config.remove_prefix(3);
  std::string section;
  std::size_t at = 0;
  while (at < config.size()) {
    std::size_t end = config.find('\n', at);
    if (end == std::string_view::npos) end = config.size();
    std::string line = trimmed(config.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.front() == '[') {
      // The section up to a space (a quoted subsection) or a dot; a key
      // may follow on the same line.
      const std::size_t close = line.find(']');
      const std::string header =
          line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      section = lowered(trimmed(header.substr(0, header.find_first_of(" \t.\""))));
      line = close == std::string::npos ? "" : trimmed(std::string_view(line).substr(close + 1));
    }
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::string key = lowered(trimmed(line.substr(0, line.find('='))));
    if (runs(section, key)) return section + "." + key;
  }
  return std::nullopt;
}

std::vector<std::string> repositories_git_runs(const std::string& root,
                                               const std::vector<std::string>& kept) {
  auto fd = beneath::open_root(root);
  if (!fd) return {};
  return looked_at(fd->get(), root, kept).found;
}

std::unique_ptr<NestedGitWatch> NestedGitWatch::start(std::string root,
                                                      std::vector<std::string> kept, Tell tell) {
  return std::unique_ptr<NestedGitWatch>(
      new NestedGitWatch(std::move(root), std::move(kept), std::move(tell)));
}

NestedGitWatch::NestedGitWatch(std::string root, std::vector<std::string> kept, Tell tell)
    : root_(std::move(root)), kept_(std::move(kept)), tell_(std::move(tell)) {
  stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) {
    diag::diag("[sandbox] repositories the agent makes in " + root_ +
               " are looked at once it ends only: " + errno_text(errno));
    return;
  }
  try {
    thread_.emplace([this] { run(); });
  } catch (const std::system_error& e) {
    diag::diag("[sandbox] repositories the agent makes in " + root_ +
               " are looked at once it ends only: " + e.what());
  }
}

NestedGitWatch::~NestedGitWatch() {
  if (thread_) {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.reset();
  }
  (void)look();
}

std::vector<NestedGitWatch::Watched> NestedGitWatch::look() {
  auto fd = beneath::open_root(root_);
  if (!fd) return {};
  Looker looker = looked_at(fd->get(), root_, kept_);
  for (const std::string& line : looker.found) {
    if (std::find(told_.begin(), told_.end(), line) != told_.end()) continue;
    told_.push_back(line);
    const std::string text =
        "the user's git at the project's root runs git in a repository the agent made there: " +
        line;
    diag::diag("[sandbox] " + text);
    if (tell_) tell_(text);
  }
  return std::move(looker.watch);
}

void NestedGitWatch::run() {
  for (;;) {
    const UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!inotify) {
      diag::diag("[sandbox] repositories the agent makes in " + root_ +
                 " are looked at once it ends only: " + errno_text(errno));
      return;
    }
    auto root = beneath::open_root(root_);
    if (!root) return;
    // The names that matter in each watched folder (none: any). Each is
    // watched through a folder opened beneath the root: no link of the
    // agent's leads the watch out.
    std::map<int, std::vector<std::string>> names;
    const auto watch = [&](const Watched& w) {
      auto folder = open_folder(root->get(), root_, w.folder);
      if (!folder) return;
      const std::string through = "/proc/self/fd/" + std::to_string(folder->get());
      const int wd = ::inotify_add_watch(inotify.get(), through.c_str(),
                                         IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
      if (wd >= 0) names[wd] = w.names;
    };
    {
      Looker looker(root->get(), root_, kept_);
      if (auto git = looker.git_of(root_); git && *git) watch({**git, {"index"}});
    }
    for (const Watched& w : look()) watch(w);
    // What changed while the watches were placed.
    (void)look();
    if (!wait_for_change(inotify.get(), names)) return;
  }
}

bool NestedGitWatch::wait_for_change(int inotify,
                                     const std::map<int, std::vector<std::string>>& names) {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    std::array<pollfd, 2> fds{{{inotify, POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) return false;
    const ssize_t got = ::read(inotify, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) return true;
      const auto it = names.find(event->wd);
      if (it == names.end()) continue;
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      if (it->second.empty() ||
          std::find(it->second.begin(), it->second.end(), name) != it->second.end())
        return true;
    }
  }
}

}  // namespace kavo::infrastructure
