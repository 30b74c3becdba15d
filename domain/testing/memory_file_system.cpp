#include "domain/testing/memory_file_system.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <string>

#include "base/lossy_utf8.hpp"

namespace kavo::domain::testing {
namespace {

constexpr int kMaxLinkHops = 40;

FsError io(std::string_view path, std::string_view what) {
  return FsError::Io{std::string(path) + ": " + std::string(what)};
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() { nodes_["/"] = Node{Kind::Dir, {}}; }

MemoryFileSystem::Path MemoryFileSystem::split(std::string_view path, const Path& base) {
  Path out = path.starts_with('/') ? Path{} : base;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.emplace_back(part);
    }
    at = end + 1;
  }
  return out;
}

std::string MemoryFileSystem::join(const Path& path) {
  if (path.empty()) return "/";
  std::string out;
  for (const std::string& part : path) out += "/" + part;
  return out;
}

bool MemoryFileSystem::resolve(const Path& path, bool follow_last, Resolved& out) const {
  Path pending = path;
  Path current;
  int hops = 0;
  out.node = &nodes_.at("/");
  std::size_t i = 0;
  while (i < pending.size()) {
    Path candidate = current;
    candidate.push_back(pending[i]);
    const auto it = nodes_.find(join(candidate));
    const bool last = i + 1 == pending.size();
    if (it != nodes_.end() && it->second.kind == Kind::Link && (!last || follow_last)) {
      if (++hops > kMaxLinkHops) return false;
      Path next = split(it->second.content, current);
      next.insert(next.end(), pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending.end());
      pending = std::move(next);
      current.clear();
      out.node = &nodes_.at("/");
      i = 0;
      continue;
    }
    if (out.node == nullptr || out.node->kind != Kind::Dir) {
      // The parent is missing or is not a folder: nothing can be below it.
      out.through_file = out.node != nullptr;
      out.node = nullptr;
      out.path = pending;
      return true;
    }
    out.node = it == nodes_.end() ? nullptr : &it->second;
    current = std::move(candidate);
    ++i;
  }
  out.path = std::move(current);
  return true;
}

bool MemoryFileSystem::denied(const Path& path) const {
  const std::string text = join(path);
  for (const std::string& d : denied_)
    if (d == "/" || text == d || text.starts_with(d + "/")) return true;
  return false;
}

Result<MemoryFileSystem::Resolved, FsError> MemoryFileSystem::locate(std::string_view path,
                                                                     bool follow_last) const {
  const Path parts = split(path);
  if (denied(parts)) return std::unexpected(FsError::PermissionDenied{std::string(path)});
  Resolved r;
  if (!resolve(parts, follow_last, r))
    return std::unexpected(io(path, "Too many levels of symbolic links"));
  if (denied(r.path)) return std::unexpected(FsError::PermissionDenied{std::string(path)});
  if (r.through_file) return std::unexpected(io(path, "Not a directory"));
  return r;
}

Result<std::string, FsError> MemoryFileSystem::read(std::string_view path) {
  std::lock_guard lock(mutex_);
  const Resolved r = KAVO_TRY(locate(path, true));
  if (r.node == nullptr) return std::unexpected(FsError::NotFound{std::string(path)});
  if (r.node->kind == Kind::Dir) return std::unexpected(io(path, "Is a directory"));
  if (!valid_utf8(r.node->content))
    return std::unexpected(io(path, "stream did not contain valid UTF-8"));
  return r.node->content;
}

Result<UntrustedText, FsError> MemoryFileSystem::read_untrusted(const UntrustedFile& file) {
  const std::string shown = fmt::format("{}/{}", file.root, file.relative);
  std::lock_guard lock(mutex_);
  const Path root = split(file.root);
  const Path parts = split(file.relative, root);
  const auto beneath = [&](const Path& p) {
    return p.size() > root.size() && std::equal(root.begin(), root.end(), p.begin());
  };
  if (!beneath(parts))
    return std::unexpected(FsError::Refused{fmt::format("{} leaves {}", shown, file.place)});
  if (denied(parts)) return std::unexpected(FsError::PermissionDenied{shown});
  Resolved plain;
  if (!resolve(parts, false, plain))
    return std::unexpected(io(shown, "Too many levels of symbolic links"));
  Resolved r;
  if (!resolve(parts, true, r))
    return std::unexpected(FsError::Refused{
        fmt::format("{} is a link that is not followed in {} (a loop, or a link through /proc)",
                    shown, file.place)});
  if (r.path != parts || (plain.node != nullptr && plain.node->kind == Kind::Link)) {
    if (!file.follow_inner_links)
      return std::unexpected(FsError::Refused{
          fmt::format("{} is a link, and no link is followed in {}", shown, file.place)});
    if (!beneath(r.path))
      return std::unexpected(
          FsError::Refused{fmt::format("{} is a link that leaves {}", shown, file.place)});
  }
  if (denied(r.path)) return std::unexpected(FsError::PermissionDenied{shown});
  if (r.through_file) return std::unexpected(io(shown, "Not a directory"));
  if (r.node == nullptr) return std::unexpected(FsError::NotFound{shown});
  if (r.node->kind == Kind::Dir)
    return std::unexpected(
        FsError::Refused{fmt::format("{} is a folder, not a regular file", shown)});
  if (r.node->content.size() > file.max_bytes)
    return std::unexpected(FsError::Refused{
        fmt::format("{} is larger than {} bytes, the most read here", shown, file.max_bytes)});
  if (!valid_utf8(r.node->content))
    return std::unexpected(io(shown, "stream did not contain valid UTF-8"));
  return UntrustedText{r.node->content, join(r.path)};
}

Result<void, FsError> MemoryFileSystem::write(std::string_view path, std::string_view content) {
  std::lock_guard lock(mutex_);
  const Resolved r = KAVO_TRY(locate(path, true));
  if (r.node != nullptr && r.node->kind == Kind::Dir)
    return std::unexpected(io(path, "Is a directory"));
  if (r.node == nullptr) {
    if (r.path.empty()) return std::unexpected(io(path, "Is a directory"));
    const Path parent(r.path.begin(), r.path.end() - 1);
    const auto it = nodes_.find(join(parent));
    if (it == nodes_.end()) return std::unexpected(FsError::NotFound{std::string(path)});
    if (it->second.kind != Kind::Dir) return std::unexpected(io(path, "Not a directory"));
  }
  nodes_[join(r.path)] = Node{Kind::File, std::string(content)};
  private_.erase(join(r.path));
  return {};
}

Result<void, FsError> MemoryFileSystem::write_private(std::string_view path,
                                                      std::string_view content) {
  KAVO_TRY(write(path, content));
  std::lock_guard lock(mutex_);
  Resolved r;
  if (resolve(split(path), true, r)) private_.insert(join(r.path));
  return {};
}

bool MemoryFileSystem::is_private(std::string_view path) const {
  std::lock_guard lock(mutex_);
  Resolved r;
  return resolve(split(path), true, r) && private_.contains(join(r.path));
}

Result<bool, FsError> MemoryFileSystem::exists(std::string_view path) {
  std::lock_guard lock(mutex_);
  const Path parts = split(path);
  if (denied(parts)) return std::unexpected(FsError::PermissionDenied{std::string(path)});
  Resolved r;
  // A dangling or looping link leads nowhere: nothing exists there.
  if (!resolve(parts, true, r)) return false;
  return r.node != nullptr;
}

Result<void, FsError> MemoryFileSystem::remove_file(std::string_view path) {
  std::lock_guard lock(mutex_);
  const Resolved r = KAVO_TRY(locate(path, false));
  if (r.node == nullptr) return std::unexpected(FsError::NotFound{std::string(path)});
  if (r.node->kind == Kind::Dir) return std::unexpected(io(path, "Is a directory"));
  nodes_.erase(join(r.path));
  return {};
}

Result<void, FsError> MemoryFileSystem::create_dir_all(std::string_view path) {
  std::lock_guard lock(mutex_);
  const Path parts = split(path);
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    const std::string prefix(
        join(Path(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n))));
    const Resolved r = KAVO_TRY(locate(prefix, true));
    if (r.node == nullptr) {
      nodes_[join(r.path)] = Node{Kind::Dir, {}};
    } else if (r.node->kind != Kind::Dir) {
      return std::unexpected(io(path, "File exists"));
    }
  }
  return {};
}

Result<std::vector<DirEntry>, FsError> MemoryFileSystem::list(std::string_view path) {
  std::lock_guard lock(mutex_);
  const Resolved r = KAVO_TRY(locate(path, true));
  if (r.node == nullptr) return std::unexpected(FsError::NotFound{std::string(path)});
  if (r.node->kind != Kind::Dir) return std::unexpected(io(path, "Not a directory"));
  const std::string prefix = r.path.empty() ? "/" : join(r.path) + "/";
  std::vector<DirEntry> entries;
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    entries.push_back(DirEntry{std::string(rest), it->second.kind == Kind::Dir});
  }
  return entries;
}

Result<void, FsError> MemoryFileSystem::symlink(std::string_view target, std::string_view link) {
  std::lock_guard lock(mutex_);
  const Resolved r = KAVO_TRY(locate(link, false));
  if (r.node != nullptr || r.path.empty()) return std::unexpected(io(link, "File exists"));
  const Path parent(r.path.begin(), r.path.end() - 1);
  const auto it = nodes_.find(join(parent));
  if (it == nodes_.end()) return std::unexpected(FsError::NotFound{std::string(link)});
  if (it->second.kind != Kind::Dir) return std::unexpected(io(link, "Not a directory"));
  nodes_[join(r.path)] = Node{Kind::Link, std::string(target)};
  return {};
}

void MemoryFileSystem::deny(std::string_view path) {
  std::lock_guard lock(mutex_);
  denied_.insert(join(split(path)));
}

}  // namespace kavo::domain::testing
