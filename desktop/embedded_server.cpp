#include "desktop/embedded_server.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>

#include "backend/core/backend_core.hpp"
#include "base/invariant.hpp"
#include "json/codec.hpp"
#include "web-server/config.hpp"
#include "web-server/server.hpp"

namespace kavo::desktop {

using backend::dto::EmbeddedServerStatusDto;
using backend::dto::PairingCodeDto;
using backend::dto::ServerExposureMode;
using backend::dto::ServerExposurePreviewDto;
using backend::dto::ServerExposureSettingsDto;

namespace {

using backend::dto::ErrorDto;

bool has_index_html(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(folder) / "index.html", ec);
}

}  // namespace

Result<std::string, ErrorDto> resolve_web_root(const std::optional<std::string>& resource_dir) {
  std::vector<std::string> candidates;
  // An empty value would name the working folder, served to anyone.
  const char* named = std::getenv("KAVO_WEB_ROOT");
  if (named != nullptr && *named != '\0') candidates.emplace_back(named);
  if (resource_dir) candidates.push_back(*resource_dir + "/web");
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    candidates.push_back((exe.parent_path() / "web").string());
    candidates.push_back((exe.parent_path() / web_server::kWebBuildFolder).string());
  }
  if (auto cwd = std::filesystem::current_path(ec); !ec)
    candidates.push_back((cwd / web_server::kWebBuildFolder).string());
  std::optional<std::string> refused;
  for (const auto& c : candidates) {
    if (!has_index_html(c)) continue;
    const bool asked = named != nullptr && c == named;
    auto other = web_server::other_build_refusal(c, asked ? "KAVO_WEB_ROOT " + c : c);
    if (!other) return c;
    // The folder the user named is the one they meant.
    if (asked) return std::unexpected(ErrorDto{"INVALID", *other});
    if (!refused) refused = std::move(other);
  }
  if (refused) return std::unexpected(ErrorDto{"INVALID", *refused});
  return std::unexpected(ErrorDto{
      "INVALID", fmt::format("web assets not found: {} or set KAVO_WEB_ROOT", web_server::kBuildWebClient)});
}

Result<web_server::ServerConfig, ErrorDto> server_config_from_settings(
    const ServerExposureSettingsDto& s, const std::string& data_dir, const std::string& web_root) {
  if (auto valid = validate_settings(s); !valid) return std::unexpected(valid.error());
  web_server::ServerConfig c;
  web_server::IpAddress ip = web_server::IpAddress::v4(127, 0, 0, 1);
  if (s.mode == ServerExposureMode::RemoteProxyOtherMachine) {
    auto parsed = parse_ip(s.lan_bind_address.value_or(""));
    if (!parsed) return std::unexpected(parsed.error());
    ip = *parsed;
  }
  for (const auto& p : s.trusted_proxies) {
    auto parsed = web_server::TrustedProxy::parse(p);
    if (!parsed) return std::unexpected(ErrorDto{"INVALID", parsed.error()});
    c.trusted_proxies.push_back(*parsed);
  }
  const bool remote = s.mode != ServerExposureMode::LocalOnly;
  c.listen = web_server::SocketAddress{ip, s.port};
  c.app_data_dir = data_dir;
  c.web_root = web_root;
  if (remote) c.public_origin = s.public_origin;
  c.allow_remote = remote;
  c.trust_reverse_proxy = remote;
  c.new_code = false;
  if (auto valid = c.validate(); !valid) return std::unexpected(ErrorDto{"INVALID", valid.error()});
  return c;
}

std::string start_error_code(std::string_view message) {
  std::string lower(message);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  for (std::string_view marker : {"address already in use", "only one usage of each socket address",
                                  "addrinuse", "os error 98", "os error 48", "os error 10048"})
    if (lower.find(marker) != std::string::npos) return "PORT_IN_USE";
  return "PROCESS";
}

std::shared_ptr<EmbeddedServerController> EmbeddedServerController::with_resource_dir(
    std::string app_data_dir, std::optional<std::string> resource_dir) {
  return std::shared_ptr<EmbeddedServerController>(
      new EmbeddedServerController(std::move(app_data_dir), std::move(resource_dir)));
}

EmbeddedServerController::EmbeddedServerController(std::string app_data_dir,
                                                   std::optional<std::string> resource_dir)
    : app_data_dir_(std::move(app_data_dir)),
      resource_dir_(std::move(resource_dir)),
      store_(app_data_dir_) {}

EmbeddedServerController::~EmbeddedServerController() {
  if (server_) (void)server_->stop();
}

EmbeddedServerStatusDto EmbeddedServerController::status_locked() const {
  EmbeddedServerStatusDto out{state_, server_ ? local_url_ : std::nullopt, public_url_,
                              upstream_url_, state_ == "failed" ? error_ : std::nullopt};
  return out;
}

EmbeddedServerStatusDto EmbeddedServerController::status() {
  std::lock_guard lock(mu_);
  return status_locked();
}

bool EmbeddedServerController::running() {
  std::lock_guard lock(mu_);
  return server_ != nullptr;
}

void EmbeddedServerController::mark_failed(ErrorDto error) {
  std::unique_ptr<web_server::RunningServer> dropped;
  {
    std::lock_guard lock(mu_);
    dropped = std::move(server_);
    state_ = "failed";
    public_url_.reset();
    upstream_url_.reset();
    local_url_.reset();
    error_ = std::move(error);
  }
  if (dropped) (void)dropped->stop();
}

StatusResult EmbeddedServerController::start(std::shared_ptr<backend::core::BackendCore> core) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (server_ || state_ == "starting") return status_locked();
    state_ = "starting";
    error_.reset();
    generation = ++generation_;
  }
  const auto fail = [&](ErrorDto e) -> StatusResult {
    mark_failed(e);
    return std::unexpected(std::move(e));
  };
  auto settings = store_.read();
  if (!settings) return fail(settings.error());
  const ServerExposurePreviewDto preview = preview_settings(*settings);
  auto web_root = resolve_web_root(resource_dir_);
  if (!web_root) return fail(web_root.error());
  auto config = server_config_from_settings(*settings, app_data_dir_, *web_root);
  if (!config) return fail(config.error());
  if (before_bind_) before_bind_();
  if (auto valid = config->validate(); !valid) return fail(ErrorDto{"INVALID", valid.error()});
  auto server = web_server::RunningServer::start(
      *config, [core] { return web_server::ServerCore::from(core); });
  if (!server) return fail(ErrorDto{start_error_code(server.error()), server.error()});

  std::unique_lock lock(mu_);
  if (generation != generation_) {
    // A stop answered "stopped" meanwhile; what this start brought up goes.
    lock.unlock();
    (void)(*server)->stop();
    return status();
  }
  public_url_ = settings->public_origin;
  upstream_url_ = preview.upstream_url;
  local_url_ = (*server)->url();
  state_ = "running";
  error_.reset();
  server_ = std::move(*server);
  return status_locked();
}

StatusResult EmbeddedServerController::stop() {
  std::unique_ptr<web_server::RunningServer> server;
  {
    std::lock_guard lock(mu_);
    server = std::move(server_);
    ++generation_;
    if (!server) {
      state_ = "stopped";
      public_url_.reset();
      upstream_url_.reset();
      local_url_.reset();
      error_.reset();
      return status_locked();
    }
    state_ = "stopping";
  }
  auto stopped = server->stop();
  server.reset();
  if (!stopped) {
    ErrorDto e{"PROCESS", stopped.error()};
    mark_failed(e);
    return std::unexpected(e);
  }
  std::lock_guard lock(mu_);
  state_ = "stopped";
  public_url_.reset();
  upstream_url_.reset();
  local_url_.reset();
  error_.reset();
  return status_locked();
}

Result<PairingCodeDto, ErrorDto> EmbeddedServerController::generate_pairing_code() {
  std::lock_guard lock(mu_);
  if (!server_) return std::unexpected(ErrorDto{"UNAVAILABLE", "embedded server is not running"});
  const web_server::PairingCode code = server_->state()->generate_pairing_code();
  return PairingCodeDto{code.code, code.expires_at_ms,
                        static_cast<std::uint64_t>(code.ttl_seconds)};
}

Result<std::optional<EmbeddedServerStatusDto>, ErrorDto>
EmbeddedServerController::auto_start_if_enabled(std::shared_ptr<backend::core::BackendCore> core) {
  auto settings = store_.read();
  if (!settings) {
    mark_failed(settings.error());
    return std::unexpected(settings.error());
  }
  if (!settings->auto_start) return std::optional<EmbeddedServerStatusDto>();
  auto started = start(std::move(core));
  if (!started) return std::unexpected(started.error());
  return std::optional<EmbeddedServerStatusDto>(*started);
}

}  // namespace kavo::desktop
