#include "desktop/plugins.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/core.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "diag/diag.hpp"
#include "domain/plugin/manifest.hpp"
#include "domain/plugin/packages.hpp"
#include "domain/plugin/registry.hpp"
#include "domain/ports/plugin_package_store.hpp"
#include "domain/ports/plugin_registry_store.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::desktop {

namespace {

using backend::dto::ErrorDto;
using infrastructure::os_error_text;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

AssetResponse failure(int status, std::string message) {
  return {status, std::string(kTextPlain), std::move(message)};
}

struct AssetUrl {
  std::string host;
  std::string hash;
  std::string path;  // as written, not yet checked
};

// Splits the URL as the scheme's handler reads it; the failure is the
// whole response.
Result<AssetUrl, AssetResponse> split_url(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//")
    return std::unexpected(failure(400, "missing plugin id"));
  std::string_view rest = uri.substr(colon + 3);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  if (authority.empty()) return std::unexpected(failure(400, "missing plugin id"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority.substr(0, authority.find(':'));

  std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::size_t first = path.find('/');
  if (first == 0 || first == std::string_view::npos)
    return std::unexpected(failure(400, "invalid plugin asset URL"));
  const std::size_t second = path.find('/', first + 1);
  const std::string_view hash = path.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  if (hash.empty()) return std::unexpected(failure(400, "invalid plugin asset URL"));
  const std::string_view file =
      second == std::string_view::npos ? std::string_view() : path.substr(second + 1);
  return AssetUrl{std::string(host), std::string(hash), std::string(file)};
}

Result<std::string, int> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

bool lies_under(std::string_view file, std::string_view root) {
  if (root == "/") return file.starts_with('/') && file.size() > 1;
  return file.size() > root.size() && file.starts_with(root) && file[root.size()] == '/';
}

Result<std::string, int> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  infrastructure::UniqueFd owner(fd);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// One start of a detached program: the shell's arguments and the
// environment, both taken on the caller's thread (the environment may
// change under a worker), and the program's path for the log.
struct DetachedStart {
  std::string program;
  infrastructure::CStringVector argv;
  infrastructure::CStringVector env;
};

// The starts not yet made, made one at a time by a worker that lives while
// any is queued. Never destroyed: a worker may still run as the process
// exits.
struct DetachedStarts {
  std::mutex mutex;
  std::deque<DetachedStart> pending;
  bool draining = false;
};

DetachedStarts& detached_starts() {
  static auto* starts = new DetachedStarts;
  return *starts;
}

// A shell that leads a new session starts the program in the background
// and ends at once; it is waited for here, so it leaves no zombie. The
// program, not leading its session, is then an orphan that the process
// adopts and reaps once it ends (or init does). A start that fails is
// only logged: the command has answered long before.
void make_start(const DetachedStart& start) {
  infrastructure::ForkedChild child;
  child.path = "/bin/sh";
  child.argv = start.argv.data();
  child.envp = start.env.data();
  // Our output, but never our input: it runs on after us.
  child.stdio[0] = -1;
  child.stdio[1] = infrastructure::ForkedChild::inherited;
  child.stdio[2] = infrastructure::ForkedChild::inherited;
  child.leads = infrastructure::ForkedChild::Leads::session;
  const auto started = infrastructure::start_forked(child);
  if (!started) {
    diag::diag(fmt::format("[plugins] {} could not start: {}", start.program,
                           os_error_text(started.error().error)));
    return;
  }
  const pid_t shell = *started;
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
}

void drain_detached_starts() {
  DetachedStarts& starts = detached_starts();
  for (;;) {
    std::unique_lock lock(starts.mutex);
    if (starts.pending.empty()) {
      starts.draining = false;
      return;
    }
    DetachedStart next = std::move(starts.pending.front());
    starts.pending.pop_front();
    lock.unlock();
    make_start(next);
  }
}

// Starts `program` with one argument, detached, off the caller's thread:
// starting any process takes milliseconds here (the shell's exec among
// them), and the window's thread calls this. The program is found on PATH
// first, so that a missing one is still refused. The shell is spawned
// without copying this process's page tables (a fork of the window took a
// tenth of a second).
Result<void, std::string> start_detached(std::string_view program, const std::string& argument) {
  const char* path_env = std::getenv("PATH");
  const auto resolved = infrastructure::resolve_program(program, path_env ? path_env : "");
  if (!resolved) return std::unexpected(os_error_text(resolved.error()));
  if (::access(resolved->c_str(), X_OK) != 0) return std::unexpected(os_error_text(errno));
  // The folder is the shell's second argument, never part of its text.
  DetachedStart start{*resolved,
                      infrastructure::CStringVector({"sh", "-c", "\"$0\" \"$1\" &", *resolved, argument}),
                      infrastructure::child_environment({})};

  DetachedStarts& starts = detached_starts();
  std::lock_guard lock(starts.mutex);
  starts.pending.push_back(std::move(start));
  if (starts.draining) return {};
  try {
    std::thread(drain_detached_starts).detach();
  } catch (const std::system_error& e) {
    starts.pending.pop_back();
    return std::unexpected(std::string(e.what()));
  }
  starts.draining = true;
  return {};
}

}  // namespace

std::string_view content_type(std::string_view path) {
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

Result<bool, AssetRefusal> asset_allowed(const domain::PluginId& plugin,
                                         std::string_view content_hash,
                                         const domain::RelativePath& path,
                                         domain::PluginRegistryStore& registry,
                                         domain::PluginPackageStore& packages,
                                         domain::PluginManifestValidator& validator) {
  const auto loaded = registry.load_registry();
  if (!loaded) return std::unexpected(AssetRefusal{500, loaded.error().message()});
  const domain::PluginRegistryEntry* entry = loaded->find(plugin);
  if (entry == nullptr) return false;
  if (entry->lifecycle_state != domain::PluginLifecycleState::Enabled &&
      entry->lifecycle_state != domain::PluginLifecycleState::PendingEnable)
    return false;
  if (entry->content_hash.text() != content_hash) return false;
  const auto text = packages.read_manifest(domain::PluginPackageRef{"", plugin});
  if (!text) return std::unexpected(AssetRefusal{404, text.error().message()});
  const auto manifest = validator.validate(*text);
  if (!manifest) return std::unexpected(AssetRefusal{403, manifest.error().message()});
  return (manifest->icon && manifest->icon->text() == path.text()) ||
         manifest->main.text() == path.text() || path.text().starts_with("assets/");
}

AssetResponse plugin_asset_protocol(const PluginAssetContext& context, std::string_view uri) {
  auto url = split_url(uri);
  if (!url) return std::move(url).error();
  auto plugin = domain::PluginId::create(url->host);
  if (!plugin) return failure(400, plugin.error().message());
  auto path = domain::RelativePath::create(url->path);
  if (!path) return failure(400, path.error().message());

  const auto allowed = asset_allowed(*plugin, url->hash, *path, context.registry, context.packages,
                                     context.validator);
  if (!allowed) return failure(allowed.error().status, allowed.error().message);
  if (!*allowed) return failure(403, "plugin asset is not active");

  const auto data = context.user_data_dir();
  if (!data) return failure(500, data.error());
  const std::string root = *data + "/plugins/installed/" + plugin->text();
  const auto real_root = canonical(root);
  if (!real_root) return failure(404, os_error_text(real_root.error()));
  const auto real_file = canonical(root + "/" + path->text());
  if (!real_file) return failure(404, os_error_text(real_file.error()));
  if (!lies_under(*real_file, *real_root)) return failure(403, "asset escapes plugin root");
  auto body = read_whole(*real_file);
  if (!body) return failure(404, os_error_text(body.error()));
  return {200, std::string(content_type(*real_file)), std::move(*body)};
}

Result<void, ErrorDto> plugin_open_plugins_folder(const std::optional<std::string>& plugin_id,
                                                  const UserDataDir& user_data_dir) {
  const auto data = user_data_dir();
  if (!data) return std::unexpected(ErrorDto::invalid(data.error()));
  std::string folder = *data + "/plugins";
  if (plugin_id) {
    const auto id = domain::PluginId::create(*plugin_id);
    if (!id) return std::unexpected(ErrorDto::invalid(id.error().message()));
    folder += "/installed/" + id->text();
  }
  const auto started = start_detached("xdg-open", folder);
  if (!started) return std::unexpected(ErrorDto::invalid(started.error()));
  return {};
}

}  // namespace kavo::desktop
