#include "infrastructure/plugin/package_store.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "base/invariant.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "infrastructure/fs/untrusted_read.hpp"
#include "infrastructure/process.hpp"

extern char** environ;

namespace kavo::infrastructure::plugin {

namespace fs = std::filesystem;
using domain::PluginStoreError;

namespace {

PluginStoreError io(const std::error_code& ec) {
  return PluginStoreError::Io{os_error_text(ec.value())};
}

PluginStoreError io_errno(int err) { return PluginStoreError::Io{os_error_text(err)}; }

// Invalid bytes become U+FFFD.
std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar c = decode_utf8(bytes, i);
    if (c.value == kReplacementChar && c.length == 1 &&
        static_cast<unsigned char>(bytes[i]) >= 0x80)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(i, c.length));
    i += c.length;
  }
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

bool is_regular_following(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir_following(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_lstat(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void, PluginStoreError> make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(io(ec));
  return {};
}

// Walks `folder` without following links; `visit(relative, type)` for
// every entry below it.
template <class Visit>
Result<void, PluginStoreError> walk(const std::string& folder, const std::string& rel,
                                    Visit& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io(ec));
    const std::string name = it->path().filename().string();
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(io(ec));
    KAVO_TRY(visit(child_rel, type));
    if (type == fs::file_type::directory) KAVO_TRY(walk(join(folder, name), child_rel, visit));
  }
  if (ec) return std::unexpected(io(ec));
  return {};
}

// "/" ranks below every other byte, as when comparing path components.
bool component_less(const std::string& a, const std::string& b) {
  const auto rank = [](char c) {
    return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

PluginStoreError not_a_file(fs::file_type type, const std::string& rel) {
  const char* what = type == fs::file_type::symlink ? "symbolic link" : "special file";
  return PluginStoreError::Invalid{fmt::format("{} {}", what, lossy(rel))};
}

// A tree that holds anything but regular files and folders is refused:
// the hash and the review would not show it, and readers may follow it.
Result<void, PluginStoreError> only_files_and_folders(const std::string& staging) {
  auto visit = [](const std::string& rel, fs::file_type type) -> Result<void, PluginStoreError> {
    if (type == fs::file_type::regular || type == fs::file_type::directory) return {};
    return std::unexpected(not_a_file(type, rel));
  };
  return walk(staging, "", visit);
}

}  // namespace

FolderOps FolderOps::real() {
  return {
      [](const std::string& folder) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return ec;
      },
      [](const std::string& from, const std::string& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      },
  };
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string text =
        fmt::format("signal: {} ({})", sig, abbrev ? fmt::format("SIG{}", abbrev) : "unknown");
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("wait status: {}", status);
}

namespace {

// `rel`: where `from` lies in the tree being copied, for the refusal.
Result<void, PluginStoreError> copy_tree(const std::string& from, const std::string& to,
                                         const std::string& rel) {
  KAVO_TRY(make_dirs(to));
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io(ec));
    const std::string name = it->path().filename().string();
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(io(ec));
    if (type == fs::file_type::regular) {
      fs::copy_file(it->path(), join(to, name), fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(io(ec));
    } else if (type == fs::file_type::directory) {
      KAVO_TRY(copy_tree(join(from, name), join(to, name), child_rel));
    } else {
      return std::unexpected(not_a_file(type, child_rel));
    }
  }
  if (ec) return std::unexpected(io(ec));
  return {};
}

}  // namespace

Result<void, PluginStoreError> copy_dir_all(const std::string& from, const std::string& to) {
  return copy_tree(from, to, "");
}

Result<std::vector<std::string>, PluginStoreError> collect_files(const std::string& folder) {
  std::vector<std::string> files;
  auto visit = [&](const std::string& rel, fs::file_type type) -> Result<void, PluginStoreError> {
    if (type == fs::file_type::regular) files.push_back(rel);
    return {};
  };
  KAVO_TRY(walk(folder, "", visit));
  std::sort(files.begin(), files.end(), component_less);
  return files;
}

Result<domain::ContentHash, PluginStoreError> hash_dir(const std::string& folder) {
  const std::vector<std::string> files = KAVO_TRY(collect_files(folder));
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  KAVO_INVARIANT(ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1,
                 "SHA-256 unavailable");
  const char zero = 0;
  std::string buf(64 * 1024, '\0');
  for (const std::string& rel : files) {
    std::string name = lossy(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    EVP_DigestUpdate(ctx.get(), name.data(), name.size());
    EVP_DigestUpdate(ctx.get(), &zero, 1);
    const int fd = ::open(join(folder, rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_errno(errno));
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(io_errno(err));
      }
      if (n == 0) break;
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    EVP_DigestUpdate(ctx.get(), &zero, 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  auto hash = domain::ContentHash::create(std::move(hex));
  KAVO_INVARIANT(hash.has_value(), "a SHA-256 digest is a content hash");
  return std::move(*hash);
}

FsPluginPackageStore::FsPluginPackageStore(std::string root, FolderOps ops)
    : root_(std::move(root)), ops_(std::move(ops)) {}

Result<std::string, PluginStoreError> FsPluginPackageStore::stage_root() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return std::unexpected(PluginStoreError::Io{"clock before the Unix epoch"});
  unsigned __int128 n = static_cast<unsigned __int128>(now.tv_sec) * 1000000000u +
                        static_cast<unsigned __int128>(now.tv_nsec);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  const std::string folder = join(join(root_, "_staging"), "stage-" + digits);
  KAVO_TRY(make_dirs(folder));
  return folder;
}

Result<domain::StagedPluginPackage, PluginStoreError> FsPluginPackageStore::finish_staging(
    domain::PluginInstallSource source, const std::string& staging) {
  KAVO_TRY(only_files_and_folders(staging));
  if (!is_regular_following(join(staging, kManifestName)))
    return std::unexpected(PluginStoreError::NotFound{});
  domain::ContentHash hash = KAVO_TRY(hash_dir(staging));
  return domain::StagedPluginPackage{std::move(source), lossy(staging), std::move(hash)};
}

namespace {

// An archive that holds a file twice: unpacked, one copy would silently
// win (or `unzip` would ask which). Refused before anything is unpacked,
// with the first name it holds twice. An archive `unzip` cannot list is
// left to the unpacking to report.
Result<void, PluginStoreError> no_repeated_entry(const std::string& archive) {
  domain::SpawnSpec spec;
  spec.program = "unzip";
  spec.args = {"-Z1", archive};
  spec.cwd = "/";
  auto listed = LocalProcessSpawner().run(spec);
  if (!listed || listed->status.code != 0) return {};
  const std::string_view names(reinterpret_cast<const char*>(listed->stdout_bytes.data()),
                               listed->stdout_bytes.size());
  std::set<std::string_view> seen;
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t end = names.find('\n', at);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name.ends_with('/')) continue;
    if (!seen.insert(name).second)
      return std::unexpected(PluginStoreError::Format{
          fmt::format("the archive holds {} more than once", lossy(name))});
  }
  return {};
}

}  // namespace

Result<domain::StagedPluginPackage, PluginStoreError> FsPluginPackageStore::install_from_archive(
    std::string_view archive) {
  KAVO_TRY(no_repeated_entry(std::string(archive)));
  const std::string staging = KAVO_TRY(stage_root());
  auto staged = unpack(archive, staging);
  if (!staged) (void)ops_.remove_all(staging);
  return staged;
}

Result<domain::StagedPluginPackage, PluginStoreError> FsPluginPackageStore::unpack(
    std::string_view archive, const std::string& staging) {
  std::string program = "unzip", q = "-q", a(archive), d = "-d", target = staging;
  char* argv[] = {program.data(), q.data(), a.data(), d.data(), target.data(), nullptr};
  ForkedChild child;
  child.argv = argv;
  child.envp = environ;
  // Never our standard input: asked anything, it answers at once.
  child.stdio[0] = -1;
  child.stdio[1] = ForkedChild::inherited;
  child.stdio[2] = ForkedChild::inherited;
  child.leads = ForkedChild::Leads::nothing;
  child.ends_with_us = true;
  const auto started = start_found(program, child);
  if (!started)
    return std::unexpected(PluginStoreError::Io{
        fmt::format("failed to run unzip: {}", os_error_text(started.error().error))});
  const pid_t pid = *started;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(io_errno(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(PluginStoreError::Format{
        fmt::format("unzip exited with status {}", exit_status_text(status))});
  return finish_staging(domain::PluginInstallArchive{std::string(archive)}, staging);
}

Result<domain::StagedPluginPackage, PluginStoreError> FsPluginPackageStore::install_from_directory(
    std::string_view folder) {
  const std::string source(folder);
  if (!is_dir_following(source)) return std::unexpected(PluginStoreError::NotFound{});
  const std::string staging = KAVO_TRY(stage_root());
  auto copied = copy_dir_all(source, staging);
  auto staged = copied ? finish_staging(domain::PluginInstallDirectory{source}, staging)
                       : Result<domain::StagedPluginPackage, PluginStoreError>(
                             std::unexpected(std::move(copied.error())));
  if (!staged) (void)ops_.remove_all(staging);
  return staged;
}

Result<void, PluginStoreError> FsPluginPackageStore::discard_staged(
    const domain::StagedPluginPackage& staged) {
  // Only a folder this store staged: the text comes back from a caller.
  const std::string staging_root = join(root_, "_staging");
  const std::string_view dir = staged.staging_dir;
  if (!dir.starts_with(staging_root + "/stage-") ||
      dir.find('/', staging_root.size() + 1) != std::string_view::npos)
    return std::unexpected(
        PluginStoreError::Invalid{fmt::format("{} is not a staged package", lossy(dir))});
  if (!exists_lstat(staged.staging_dir)) return {};
  if (auto ec = ops_.remove_all(staged.staging_dir)) return std::unexpected(io(ec));
  return {};
}

Result<domain::PluginPackageRef, PluginStoreError> FsPluginPackageStore::commit_install(
    domain::StagedPluginPackage staged, const domain::PluginId& plugin) {
  const std::string installed = join(root_, "installed");
  KAVO_TRY(make_dirs(installed));
  const std::string target = join(installed, plugin.text());
  const std::string incoming = join(installed, "." + plugin.text() + "-new");
  const std::string outgoing = join(installed, "." + plugin.text() + "-old");

  if (exists_lstat(incoming))
    if (auto ec = ops_.remove_all(incoming)) return std::unexpected(io(ec));
  if (auto ec = ops_.rename(staged.staging_dir, incoming)) {
    KAVO_TRY(copy_dir_all(staged.staging_dir, incoming));
    if (auto ec2 = ops_.remove_all(staged.staging_dir)) return std::unexpected(io(ec2));
  }

  const bool replacing = exists_lstat(target);
  if (replacing) {
    if (exists_lstat(outgoing))
      if (auto ec = ops_.remove_all(outgoing)) return std::unexpected(io(ec));
    if (auto ec = ops_.rename(target, outgoing)) return std::unexpected(io(ec));
  }
  if (auto ec = ops_.rename(incoming, target)) {
    if (replacing) (void)ops_.rename(outgoing, target);
    return std::unexpected(io(ec));
  }
  // The new package is in; an old copy that will not go away is removed by
  // the next commit of this plugin.
  if (replacing) (void)ops_.remove_all(outgoing);
  return domain::PluginPackageRef{lossy(target), plugin};
}

Result<std::vector<domain::PluginPackageRef>, PluginStoreError>
FsPluginPackageStore::list_installed() {
  const std::string installed = join(root_, "installed");
  std::vector<domain::PluginPackageRef> out;
  if (!exists_lstat(installed)) return out;
  std::error_code ec;
  fs::directory_iterator it(installed, ec);
  if (ec) return std::unexpected(io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io(ec));
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(io(ec));
    if (type != fs::file_type::directory) continue;
    auto id = domain::PluginId::create(lossy(it->path().filename().string()));
    if (!id) continue;
    out.push_back({lossy(it->path().string()), std::move(*id)});
  }
  if (ec) return std::unexpected(io(ec));
  return out;
}

Result<std::string, PluginStoreError> FsPluginPackageStore::read_manifest(
    const domain::PluginPackageRef& package) {
  const std::string folder =
      package.id ? join(join(root_, "installed"), package.id->text()) : package.location;
  const std::string path = join(folder, kManifestName);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(PluginStoreError::NotFound{});
    return std::unexpected(io_errno(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_errno(errno));
  if (const std::string_view kind = special_kind(st.st_mode); !kind.empty())
    return std::unexpected(
        PluginStoreError::Invalid{fmt::format("{} is {}, not a regular file", path, kind)});
  auto bytes = read_bounded(fd.get(), path, kManifestMaxBytes);
  if (!bytes) {
    if (const auto* refused = std::get_if<domain::FsError::Refused>(&bytes.error().value))
      return std::unexpected(PluginStoreError::Invalid{refused->reason});
    return std::unexpected(PluginStoreError::Io{bytes.error().message()});
  }
  return std::move(*bytes);
}

Result<std::optional<bool>, PluginStoreError> FsPluginPackageStore::remove_package(
    const domain::PluginId& plugin) {
  const std::string target = join(join(root_, "installed"), plugin.text());
  if (!exists_lstat(target)) return std::optional<bool>();
  if (!ops_.remove_all(target)) return std::optional<bool>(false);
  const std::string trash = join(root_, "_trash");
  KAVO_TRY(make_dirs(trash));
  const std::string aside =
      join(trash, fmt::format("{}-{}", plugin.text(), static_cast<long long>(::time(nullptr))));
  if (auto ec = ops_.rename(target, aside)) return std::unexpected(io(ec));
  return std::optional<bool>(true);
}

std::string FsPluginPackageStore::bundle_url(const domain::PluginId& plugin, std::string_view path,
                                             std::string_view hash) {
  return domain::plugin_bundle_url(plugin.text(), path, hash);
}

std::optional<std::string> FsPluginPackageStore::app_data_dir_label() {
  std::string_view root = root_;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  const std::size_t slash = root.rfind('/');
  if (root == "/" || slash == std::string_view::npos) return std::nullopt;
  return lossy(slash == 0 ? std::string_view("/") : root.substr(0, slash));
}

}  // namespace kavo::infrastructure::plugin
