#include "desktop/exposure_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

using backend::dto::ServerExposureMode;
using backend::dto::ServerExposureSettingsDto;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;
using infrastructure::testing::TempDir;

ServerExposureSettingsDto remote_settings(ServerExposureMode mode) {
  ServerExposureSettingsDto s;
  s.mode = mode;
  s.public_origin = "https://kavo.example";
  s.trusted_proxies = {"10.0.0.0/8"};
  s.lan_bind_address = "192.168.1.20";
  return s;
}

TEST(ExposureSettings, WrittenWholePrivateAndReadBack) {
  TempDir dir;
  FsServerExposureSettingsStore store(dir.path());
  EXPECT_EQ(*store.read(), ServerExposureSettingsDto{});
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  auto s = remote_settings(ServerExposureMode::RemoteProxyOtherMachine);
  s.auto_start = true;
  s.port = 8080;
  ASSERT_TRUE(store.write(s));
  EXPECT_EQ(slurp(store.path()),
            "{\n  \"mode\": \"remoteProxyOtherMachine\",\n  \"autoStart\": true,\n  \"port\": 8080,\n"
            "  \"publicOrigin\": \"https://kavo.example\",\n  \"trustedProxies\": [\n    "
            "\"10.0.0.0/8\"\n  ],\n  \"lanBindAddress\": \"192.168.1.20\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*store.read(), s);
  // A refused write leaves the file byte for byte.
  const std::string before = slurp(store.path());
  auto bad = s;
  bad.trusted_proxies = {"10.0.0.0/33"};
  EXPECT_EQ(store.write(bad).error().message, "invalid --trusted-proxy CIDR prefix: 10.0.0.0/33");
  EXPECT_EQ(slurp(store.path()), before);
}

TEST(ExposureSettings, FilesThatAreNotSettings) {
  TempDir dir;
  FsServerExposureSettingsStore store(dir.path());
  spit(store.path(), "{\"mode\": \"localOnly\", \"port\": 8080}");
  auto read = store.read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->port, 8080);
  EXPECT_TRUE(read->trusted_proxies.empty());
  spit(store.path(), "{\"mode\": \"localOnly\"}");
  EXPECT_TRUE(store.read().error().message.starts_with("invalid server exposure settings: "));
  EXPECT_EQ(store.read().error().code, "INVALID");
  spit(store.path(), "{\"mode\": \"remoteProxyLocal\", \"port\": 1}");
  EXPECT_EQ(store.read().error().message, "remote exposure requires publicOrigin");
}

TEST(ExposureSettings, ValidationTable) {
  struct Case {
    ServerExposureSettingsDto settings;
    std::string error;
  };
  auto with = [](ServerExposureSettingsDto s, auto change) {
    change(s);
    return s;
  };
  using S = ServerExposureSettingsDto;
  const Case cases[] = {
      {remote_settings(ServerExposureMode::RemoteProxyOtherMachine), ""},
      {with(remote_settings(ServerExposureMode::RemoteProxyLocal), [](S& s) { s.trusted_proxies.clear(); }), ""},
      {with(remote_settings(ServerExposureMode::RemoteProxyLocal), [](S& s) { s.public_origin.reset(); }),
       "remote exposure requires publicOrigin"},
      {with(remote_settings(ServerExposureMode::RemoteProxyLocal), [](S& s) { s.public_origin = "HTTPS://x"; }),
       "remote exposure requires publicOrigin to start with https://"},
      {with(remote_settings(ServerExposureMode::RemoteProxyLocal), [](S& s) { s.public_origin = "https://*/"; }),
       "publicOrigin must be exact, not a wildcard"},
      {with(remote_settings(ServerExposureMode::RemoteProxyLocal), [](S& s) { s.public_origin = "https://x/"; }),
       "publicOrigin must not end with '/'"},
      {with(remote_settings(ServerExposureMode::LocalOnly), [](S& s) { s.public_origin = "ftp://*"; }), ""},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address.reset(); }),
       "remoteProxyOtherMachine requires lanBindAddress"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "[::1]"; }),
       "lanBindAddress must be an IP address"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "127.0.0.2"; }),
       "remoteProxyOtherMachine requires a concrete LAN bind address"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "::"; }),
       "remoteProxyOtherMachine requires a concrete LAN bind address"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "fe80::1"; }), ""},
      // IPv4 in its IPv6 form binds as that IPv4 address.
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "::ffff:127.0.0.1"; }),
       "remoteProxyOtherMachine requires a concrete LAN bind address"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "::FFFF:7f00:1"; }),
       "remoteProxyOtherMachine requires a concrete LAN bind address"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "::ffff:0.0.0.0"; }),
       "remoteProxyOtherMachine requires a concrete LAN bind address"},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "::ffff:192.168.1.20"; }), ""},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.lan_bind_address = "::1:ffff:127.0.0.1"; }), ""},
      {with(remote_settings(ServerExposureMode::RemoteProxyOtherMachine), [](S& s) { s.trusted_proxies.clear(); }),
       "remoteProxyOtherMachine requires at least one trustedProxies entry"},
      {with(remote_settings(ServerExposureMode::LocalOnly), [](S& s) { s.trusted_proxies = {"proxy"}; }),
       "invalid --trusted-proxy address: proxy"},
  };
  for (const auto& c : cases) {
    auto v = validate_settings(c.settings);
    EXPECT_EQ(v ? std::string() : v.error().message, c.error) << json::write_compact(c.settings);
  }
}

// An IPv6 LAN address is bracketed in the address the proxy forwards to.
TEST(ExposureSettings, PreviewUpstream) {
  auto s = remote_settings(ServerExposureMode::RemoteProxyOtherMachine);
  s.lan_bind_address = "fe80::1";
  s.trusted_proxies.clear();
  auto p = preview_settings(s);
  EXPECT_EQ(p.upstream_url, "http://[fe80::1]:17373");
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_EQ(p.warnings[0].code, "missingTrustedProxy");
  EXPECT_LE(p.candidate_lan_addresses.size(), 1u);
  EXPECT_EQ(preview_settings(remote_settings(ServerExposureMode::RemoteProxyOtherMachine)).upstream_url,
            "http://192.168.1.20:17373");
  EXPECT_EQ(preview_settings(remote_settings(ServerExposureMode::RemoteProxyLocal)).upstream_url, "http://127.0.0.1:17373");
  EXPECT_EQ(preview_settings(remote_settings(ServerExposureMode::LocalOnly)).upstream_url, std::nullopt);
}

}  // namespace
}  // namespace kavo::desktop
