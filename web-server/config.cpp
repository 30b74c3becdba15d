#include "web-server/config.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kavo::web_server {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> current_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

bool folder_has_index(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(folder) / "index.html", ec);
}

std::string default_app_data_dir() {
  if (auto v = env("KAVO_APP_DATA_DIR")) return *v;
  if (auto v = env("XDG_DATA_HOME")) return (std::filesystem::path(*v) / "app.kavo.ide").string();
  if (auto v = env("HOME"))
    return (std::filesystem::path(*v) / ".local/share/app.kavo.ide").string();
  if (auto cwd = current_folder()) return *cwd + "/.kavoi/app-data";
  return "./.kavoi/app-data";
}

std::expected<std::string, std::string> resolve_web_root(
    const std::optional<std::string>& from_args) {
  if (from_args) return validate_web_root(*from_args, "--web-root");
  // An empty value would name the working folder and hand it to anyone.
  if (auto v = env("KAVO_WEB_ROOT"); v && !v->empty())
    return validate_web_root(*v, "KAVO_WEB_ROOT");
  std::vector<std::string> candidates;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    candidates.push_back((exe.parent_path() / "web").string());
    candidates.push_back((exe.parent_path() / kWebBuildFolder).string());
  }
  if (auto cwd = current_folder()) candidates.push_back(*cwd + "/" + std::string(kWebBuildFolder));
  std::optional<std::string> refused;
  for (const auto& c : candidates) {
    if (!folder_has_index(c)) continue;
    auto other = other_build_refusal(c, c);
    if (!other) return c;
    if (!refused) refused = std::move(other);
  }
  if (refused) return std::unexpected(*refused);
  return std::unexpected(fmt::format("web assets not found: {} or pass --web-root PATH", kBuildWebClient));
}

}  // namespace

std::optional<std::string> web_client_build(const std::string& folder) {
  std::ifstream in(std::filesystem::path(folder) / "index.html", std::ios::binary);
  if (!in) return std::nullopt;
  // The tag sits in the head, near the top.
  std::string head(8192, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  constexpr std::string_view kTag = R"(<meta name="kavo-build" content=")";
  const auto at = head.find(kTag);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + kTag.size();
  const auto end = head.find('"', from);
  if (end == std::string::npos) return std::nullopt;
  return head.substr(from, end - from);
}

std::optional<std::string> other_build_refusal(const std::string& folder, std::string_view where) {
  const auto build = web_client_build(folder);
  if (!build || *build == "web") return std::nullopt;
  return fmt::format(
      "{} holds the {} build of the web client, which browsers cannot use: {}, and serve {}",
      where, *build, kBuildWebClient, kWebBuildFolder);
}

std::expected<std::string, std::string> validate_web_root(const std::string& path,
                                                          std::string_view label) {
  if (!folder_has_index(path))
    return std::unexpected(fmt::format("{} does not contain an index.html: {}", label, path));
  if (auto other = other_build_refusal(path, fmt::format("{} {}", label, path)))
    return std::unexpected(*other);
  return path;
}

std::expected<TrustedProxy, std::string> TrustedProxy::parse(std::string_view text) {
  const auto slash = text.find('/');
  const auto bad_address = [&] {
    return std::unexpected(fmt::format("invalid --trusted-proxy address: {}", text));
  };
  auto ip = IpAddress::parse(text.substr(0, slash));
  if (!ip) return bad_address();
  const unsigned max = ip->v6 ? 128 : 32;
  if (slash == std::string_view::npos)
    return TrustedProxy{*ip, static_cast<std::uint8_t>(max)};
  std::string_view prefix = text.substr(slash + 1);
  if (prefix.starts_with('+')) prefix.remove_prefix(1);
  unsigned value = 0;
  const bool digits = !prefix.empty() && std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  if (!digits || ec != std::errc() || end != prefix.data() + prefix.size() || value > max)
    return std::unexpected(fmt::format("invalid --trusted-proxy CIDR prefix: {}", text));
  return TrustedProxy{*ip, static_cast<std::uint8_t>(value)};
}

bool TrustedProxy::contains(const IpAddress& peer) const {
  if (peer.v6 != addr.v6) return false;
  unsigned bits = prefix_len;
  for (std::size_t i = 0; bits > 0; ++i) {
    const unsigned take = std::min(bits, 8u);
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> take);
    if ((addr.bytes[i] & mask) != (peer.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

std::expected<ServerConfig, std::string> ServerConfig::from_args(
    std::span<const std::string> args) {
  ServerConfig c;
  c.app_data_dir = default_app_data_dir();
  std::optional<std::string> web_root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> const std::string* {
      return i + 1 < args.size() ? &args[++i] : nullptr;
    };
    if (a == "--listen") {
      const std::string* v = value();
      if (v == nullptr) return std::unexpected("--listen requires an address");
      auto addr = SocketAddress::parse(*v);
      if (!addr) return std::unexpected(fmt::format("invalid --listen address: {}", *v));
      c.listen = *addr;
    } else if (a == "--app-data-dir") {
      const std::string* v = value();
      if (v == nullptr) return std::unexpected("--app-data-dir requires a path");
      c.app_data_dir = *v;
    } else if (a == "--web-root") {
      const std::string* v = value();
      if (v == nullptr) return std::unexpected("--web-root requires a path");
      web_root = *v;
    } else if (a == "--new-code") {
      c.new_code = true;
    } else if (a == "--allow-remote") {
      c.allow_remote = true;
    } else if (a == "--public-origin") {
      const std::string* v = value();
      if (v == nullptr) return std::unexpected("--public-origin requires an origin");
      c.public_origin = *v;
    } else if (a == "--trust-reverse-proxy") {
      c.trust_reverse_proxy = true;
    } else if (a == "--trusted-proxy") {
      const std::string* v = value();
      if (v == nullptr) return std::unexpected("--trusted-proxy requires an IP or CIDR");
      auto proxy = TrustedProxy::parse(*v);
      if (!proxy) return std::unexpected(proxy.error());
      c.trusted_proxies.push_back(*proxy);
    } else if (a == "--help" || a == "-h") {
      return std::unexpected(std::string(kUsage));
    } else {
      return std::unexpected(fmt::format("unknown --serve argument: {}", a));
    }
  }
  auto root = resolve_web_root(web_root);
  if (!root) return std::unexpected(root.error());
  c.web_root = *root;
  return c;
}

std::expected<void, std::string> ServerConfig::validate() const {
  if (public_origin) {
    const std::string& o = *public_origin;
    if (o.find('*') != std::string::npos)
      return std::unexpected("--public-origin must be exact, not a wildcard");
    if (o.ends_with('/')) return std::unexpected("--public-origin must not end with '/'");
    if (!o.starts_with("https://") && !o.starts_with("http://"))
      return std::unexpected("--public-origin must be an HTTP(S) origin");
  }
  if (!listen.ip.is_loopback() && !allow_remote)
    return std::unexpected(
        "refusing non-loopback bind without --allow-remote and HTTPS proxy config");
  if (allow_remote) {
    if (!public_origin) return std::unexpected("--allow-remote requires --public-origin https://...");
    if (!public_origin->starts_with("https://"))
      return std::unexpected("--allow-remote requires an HTTPS public origin");
    if (!trust_reverse_proxy) return std::unexpected("--allow-remote requires --trust-reverse-proxy");
    if (!listen.ip.is_loopback() && trusted_proxies.empty())
      return std::unexpected(
          "non-loopback remote bind requires --trusted-proxy <proxy-ip-or-cidr>; add the IP "
          "address or CIDR of the reverse proxy that connects to this server");
  }
  return {};
}

}  // namespace kavo::web_server
