// How the embedded remote-access server is exposed: only here, behind a
// reverse proxy on this machine, or behind one on another machine of the
// local network. Kept in `<data>/deployment/server-exposure.json` (0600),
// checked by one set of rules, and previewed without side effects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "json/declare.hpp"
#include "web-server/address.hpp"

namespace kavo::desktop {

enum class ServerExposureMode { LocalOnly, RemoteProxyLocal, RemoteProxyOtherMachine };
KAVO_JSON_CODEC(ServerExposureMode);

struct ServerExposureSettingsDto {
  ServerExposureMode mode = ServerExposureMode::LocalOnly;
  bool auto_start = false;
  std::uint16_t port = 17373;
  std::optional<std::string> public_origin;
  std::vector<std::string> trusted_proxies;
  std::optional<std::string> lan_bind_address;
  friend bool operator==(const ServerExposureSettingsDto&, const ServerExposureSettingsDto&) = default;
};
KAVO_JSON_CODEC(ServerExposureSettingsDto);

struct DiagnosticWarningDto {
  std::string code;
  std::string message;
  friend bool operator==(const DiagnosticWarningDto&, const DiagnosticWarningDto&) = default;
};
KAVO_JSON_CODEC(DiagnosticWarningDto);

struct ServerExposurePreviewDto {
  std::vector<std::string> candidate_lan_addresses;
  std::optional<std::string> upstream_url;
  std::vector<DiagnosticWarningDto> warnings;
  friend bool operator==(const ServerExposurePreviewDto&, const ServerExposurePreviewDto&) = default;
};
KAVO_JSON_CODEC(ServerExposurePreviewDto);

using ExposureResult = Result<ServerExposureSettingsDto, backend::dto::ErrorDto>;

Result<void, backend::dto::ErrorDto> validate_settings(const ServerExposureSettingsDto& settings);
ServerExposurePreviewDto preview_settings(const ServerExposureSettingsDto& settings);
Result<web_server::IpAddress, backend::dto::ErrorDto> parse_ip(const std::string& text);

class FsServerExposureSettingsStore {
 public:
  explicit FsServerExposureSettingsStore(const std::string& data_dir);
  // The defaults when there is no file.
  ExposureResult read() const;
  // Validates first; the file is private from its first byte.
  Result<void, backend::dto::ErrorDto> write(const ServerExposureSettingsDto& settings) const;
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace kavo::desktop
