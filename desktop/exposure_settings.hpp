// How the embedded remote-access server is exposed: only here, behind a
// reverse proxy on this machine, or behind one on another machine of the
// local network. Kept in `<data>/deployment/server-exposure.json` (0600),
// checked by one set of rules, and previewed without side effects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/dto/embedded_server.hpp"
#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "web-server/address.hpp"

namespace kavo::desktop {

using ExposureResult = Result<backend::dto::ServerExposureSettingsDto, backend::dto::ErrorDto>;

Result<void, backend::dto::ErrorDto> validate_settings(
    const backend::dto::ServerExposureSettingsDto& settings);
backend::dto::ServerExposurePreviewDto preview_settings(
    const backend::dto::ServerExposureSettingsDto& settings);
Result<web_server::IpAddress, backend::dto::ErrorDto> parse_ip(const std::string& text);

class FsServerExposureSettingsStore {
 public:
  explicit FsServerExposureSettingsStore(const std::string& data_dir);
  // The defaults when there is no file.
  ExposureResult read() const;
  // Validates first; the file is private from its first byte.
  Result<void, backend::dto::ErrorDto> write(
      const backend::dto::ServerExposureSettingsDto& settings) const;
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace kavo::desktop
