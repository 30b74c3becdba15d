// The embedded remote-access server's records: how it is exposed (also
// the document of the exposure settings file) and the preview of that,
// its status, and a pairing code it hands out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/dto/error.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

enum class ServerExposureMode { LocalOnly, RemoteProxyLocal, RemoteProxyOtherMachine };

struct ServerExposureSettingsDto {
  ServerExposureMode mode = ServerExposureMode::LocalOnly;
  bool auto_start = false;
  std::uint16_t port = 17373;
  std::optional<std::string> public_origin;
  std::vector<std::string> trusted_proxies;
  std::optional<std::string> lan_bind_address;
  friend bool operator==(const ServerExposureSettingsDto&, const ServerExposureSettingsDto&) = default;
};

struct DiagnosticWarningDto {
  std::string code;
  std::string message;
  friend bool operator==(const DiagnosticWarningDto&, const DiagnosticWarningDto&) = default;
};

struct ServerExposurePreviewDto {
  std::vector<std::string> candidate_lan_addresses;
  std::optional<std::string> upstream_url;
  std::vector<DiagnosticWarningDto> warnings;
  friend bool operator==(const ServerExposurePreviewDto&, const ServerExposurePreviewDto&) = default;
};

struct PairingCodeDto {
  std::string code;
  // Milliseconds since the Unix epoch.
  std::uint64_t expires_at_ms = 0;
  std::uint64_t ttl_seconds = 0;
  friend bool operator==(const PairingCodeDto&, const PairingCodeDto&) = default;
};

struct EmbeddedServerStatusDto {
  std::string state;  // stopped, starting, running, stopping, failed
  std::optional<std::string> local_url;
  std::optional<std::string> public_url;
  std::optional<std::string> upstream_url;
  std::optional<ErrorDto> error;
  friend bool operator==(const EmbeddedServerStatusDto&, const EmbeddedServerStatusDto&) = default;
};

KAVO_JSON_CODEC(ServerExposureMode);
KAVO_JSON_CODEC(ServerExposureSettingsDto);
KAVO_JSON_CODEC(DiagnosticWarningDto);
KAVO_JSON_CODEC(ServerExposurePreviewDto);
KAVO_JSON_CODEC(PairingCodeDto);
KAVO_JSON_CODEC(EmbeddedServerStatusDto);

}  // namespace kavo::backend::dto
