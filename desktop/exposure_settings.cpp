#include "desktop/exposure_settings.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/document.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"
#include "web-server/config.hpp"

namespace kavo::desktop {

using backend::dto::ServerExposureMode;
using backend::dto::ServerExposurePreviewDto;
using backend::dto::ServerExposureSettingsDto;

namespace {

using backend::dto::ErrorDto;

ErrorDto exposure_invalid(std::string message) { return ErrorDto{"INVALID", std::move(message)}; }

std::optional<std::string> lan_candidate_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in doc{};
  doc.sin_family = AF_INET;
  doc.sin_port = htons(80);
  ::inet_pton(AF_INET, "192.0.2.1", &doc.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&doc), sizeof doc) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      local.sin_family == AF_INET) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&local.sin_addr);
    if (b[0] != 127 && local.sin_addr.s_addr != 0) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
      out = text;
    }
  }
  ::close(fd);
  return out;
}

bool is_v4_mapped(const web_server::IpAddress& ip) {
  return ip.v6 &&
         std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
         ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

}  // namespace

Result<web_server::IpAddress, ErrorDto> parse_ip(const std::string& text) {
  auto ip = web_server::IpAddress::parse(text);
  if (!ip) return std::unexpected(exposure_invalid(fmt::format("{} must be an IP address", "lanBindAddress")));
  return *ip;
}

Result<void, ErrorDto> validate_settings(const ServerExposureSettingsDto& s) {
  if (s.mode != ServerExposureMode::LocalOnly) {
    if (!s.public_origin) return std::unexpected(exposure_invalid("remote exposure requires publicOrigin"));
    const std::string& o = *s.public_origin;
    if (!o.starts_with("https://"))
      return std::unexpected(exposure_invalid("remote exposure requires publicOrigin to start with https://"));
    if (o.find('*') != std::string::npos)
      return std::unexpected(exposure_invalid("publicOrigin must be exact, not a wildcard"));
    if (o.ends_with('/')) return std::unexpected(exposure_invalid("publicOrigin must not end with '/'"));
  }
  if (s.mode == ServerExposureMode::RemoteProxyOtherMachine) {
    if (!s.lan_bind_address)
      return std::unexpected(exposure_invalid("remoteProxyOtherMachine requires lanBindAddress"));
    auto ip = parse_ip(*s.lan_bind_address);
    if (!ip) return std::unexpected(ip.error());
    // An IPv4 address written in its IPv6 form binds as that IPv4 address.
    if (is_v4_mapped(*ip))
      *ip = web_server::IpAddress::v4(ip->bytes[12], ip->bytes[13], ip->bytes[14], ip->bytes[15]);
    if (ip->is_loopback() || ip->is_unspecified())
      return std::unexpected(exposure_invalid("remoteProxyOtherMachine requires a concrete LAN bind address"));
    if (s.trusted_proxies.empty())
      return std::unexpected(
          exposure_invalid("remoteProxyOtherMachine requires at least one trustedProxies entry"));
  }
  for (const auto& p : s.trusted_proxies)
    if (auto parsed = web_server::TrustedProxy::parse(p); !parsed)
      return std::unexpected(exposure_invalid(parsed.error()));
  return {};
}

ServerExposurePreviewDto preview_settings(const ServerExposureSettingsDto& s) {
  ServerExposurePreviewDto out;
  if (auto lan = lan_candidate_address()) out.candidate_lan_addresses.push_back(*lan);
  switch (s.mode) {
    case ServerExposureMode::LocalOnly: break;
    case ServerExposureMode::RemoteProxyLocal: out.upstream_url = fmt::format("http://127.0.0.1:{}", s.port); break;
    case ServerExposureMode::RemoteProxyOtherMachine:
      if (s.lan_bind_address) {
        // An IPv6 host goes in brackets, as a URL needs it.
        const bool v6 = s.lan_bind_address->find(':') != std::string::npos;
        out.upstream_url = v6 ? fmt::format("http://[{}]:{}", *s.lan_bind_address, s.port)
                              : fmt::format("http://{}:{}", *s.lan_bind_address, s.port);
      }
      if (s.trusted_proxies.empty())
        out.warnings.push_back({"missingTrustedProxy",
                                "Add the IP address or CIDR of the reverse proxy that connects to "
                                "this server."});
      break;
  }
  return out;
}

FsServerExposureSettingsStore::FsServerExposureSettingsStore(const std::string& data_dir)
    : folder_(infrastructure::store::document::join(data_dir, {"deployment"})),
      path_(infrastructure::store::document::join(data_dir, {"deployment", "server-exposure.json"})) {}

ExposureResult FsServerExposureSettingsStore::read() const {
  infrastructure::LocalFileSystem fs;
  auto bytes = fs.read(path_);
  if (!bytes) {
    // Only settings never saved are the defaults: a folder or file Kavo
    // cannot read holds settings it must not guess.
    if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value))
      return ServerExposureSettingsDto{};
    return std::unexpected(ErrorDto{"STORE", bytes.error().message()});
  }
  auto settings = json::read<ServerExposureSettingsDto>(*bytes);
  if (!settings)
    return std::unexpected(
        exposure_invalid(fmt::format("invalid server exposure settings: {}", settings.error().text())));
  if (auto valid = validate_settings(*settings); !valid) return std::unexpected(valid.error());
  return *settings;
}

Result<void, ErrorDto> FsServerExposureSettingsStore::write(
    const ServerExposureSettingsDto& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  const std::string text = json::write(settings);
  namespace document = infrastructure::store::document;
  auto held = document::lock(path_);
  infrastructure::LocalFileSystem fs;
  auto written = document::write_bytes(fs, folder_, path_, text, document::Access::OwnerOnly);
  if (!written) {
    const auto& e = written.error();
    const auto* io = std::get_if<domain::StoreError::Io>(&e.value);
    return std::unexpected(ErrorDto{"STORE", io != nullptr ? io->text : e.message()});
  }
  return {};
}

}  // namespace kavo::desktop
