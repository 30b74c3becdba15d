// The configuration of the remote-access server: read from the arguments
// that follow `kavo --serve` and the environment, or built by the desktop's
// controller from its exposure settings, and checked the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <optional>

#include "web-server/address.hpp"

namespace kavo::web_server {

struct TrustedProxy {
  // As written; the bits beyond the prefix are kept.
  IpAddress addr;
  std::uint8_t prefix_len = 32;

  static std::expected<TrustedProxy, std::string> parse(std::string_view text);
  // The first `prefix_len` bits of both are equal, same family only.
  bool contains(const IpAddress& peer) const;
  friend bool operator==(const TrustedProxy&, const TrustedProxy&) = default;
};

inline constexpr std::string_view kUsage =
    "usage: kavo-serve [--listen IP:PORT] [--app-data-dir PATH] [--web-root PATH] [--new-code] "
    "[--allow-remote --public-origin https://host --trust-reverse-proxy [--trusted-proxy "
    "IP_OR_CIDR]...]";

struct ServerConfig {
  SocketAddress listen = SocketAddress{IpAddress::v4(127, 0, 0, 1), 17373};
  std::string app_data_dir;
  std::string web_root;
  bool new_code = false;
  bool allow_remote = false;
  std::optional<std::string> public_origin;
  bool trust_reverse_proxy = false;
  std::vector<TrustedProxy> trusted_proxies;

  // Reads KAVO_APP_DATA_DIR, XDG_DATA_HOME, HOME and KAVO_WEB_ROOT (an
  // empty KAVO_WEB_ROOT counts as unset), the executable's and the current
  // folder, and whether candidate web roots hold an index.html.
  static std::expected<ServerConfig, std::string> from_args(std::span<const std::string> args);
  std::expected<void, std::string> validate() const;
};

// The web client's build for browsers, as a source checkout lays it out,
// and how to make it.
inline constexpr std::string_view kWebBuildFolder = "frontend/dist-web";
inline constexpr std::string_view kBuildWebClient =
    "build the web client for browsers with `make frontend-dist-web` (`make run` builds it too)";

// The build `<folder>/index.html` names in its `kavo-build` meta tag
// ("web", "desktop", "test"); none when it names none.
std::optional<std::string> web_client_build(const std::string& folder);
// The refusal of a folder holding a build of the client other than the web
// one (the desktop one only runs inside the kavo window); `where` names it.
std::optional<std::string> other_build_refusal(const std::string& folder, std::string_view where);

// The path unchanged when `<path>/index.html` is a regular file of the web
// build (or of a page that names no build).
std::expected<std::string, std::string> validate_web_root(const std::string& path,
                                                          std::string_view label);

class ServeStop;

// The whole `--serve` mode; its exit code. `stop`, when given, ends it in
// order from another thread (a termination signal's watcher).
int run_from_args(std::span<const std::string> args, ServeStop* stop = nullptr);

}  // namespace kavo::web_server
