// The device, pairing, embedded-server and exposure commands through the
// router over a real core: answers compared whole, then the files and
// events they leave; and the embedded server for real on a loopback port,
// paired with by a plain HTTP client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "application/device.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/dto/devices.hpp"
#include "desktop/bodies.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/device.hpp"
#include "domain/ports/device_session_store.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::devices_test {
namespace {

using backend::dto::DeviceDto;
using backend::dto::DeviceListDto;
using backend::dto::PairingCodeDto;
using backend::dto::ServerExposurePreviewDto;
using backend::dto::ServerExposureSettingsDto;
using infrastructure::testing::exists;
using infrastructure::testing::ScopedEnv;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;

constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

std::string ok(const auto& value) { return "ok " + json::write_compact(value); }

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// One HTTP exchange with the server on a loopback port: the whole answer,
// read until the server closes, or "refused" when nothing listens.
std::string http(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    return e == ECONNREFUSED ? "refused" : std::string("connect failed: ") + std::strerror(e);
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10'000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// "kavo_session=..." from the answer's set-cookie header, or empty.
std::string session_cookie(const std::string& answer) {
  const std::size_t at = answer.find("\r\nset-cookie: ");
  if (at == std::string::npos) return {};
  const std::size_t from = at + 14;
  return answer.substr(from, answer.find(';', from) - from);
}

struct DeviceCommands : CommandTest {
  DeviceCommands() { register_shell_bodies(*router, shell, state); }

  void run(const std::vector<std::pair<std::string, std::string>>& calls,
           const std::vector<std::string>& answers) {
    ASSERT_EQ(calls.size(), answers.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].first + " " + calls[i].second);
      EXPECT_EQ(call(calls[i].first, calls[i].second), answers[i]);
    }
  }

  domain::PairedDevice pair(std::string name, std::uint8_t token) {
    const std::vector<std::uint8_t> bytes(32, token);
    auto paired =
        core->remote->pair_device->execute(name, domain::SessionTokenHash::from_token_bytes(bytes));
    EXPECT_TRUE(paired);
    return *paired;
  }

  std::vector<std::string> stored_names() {
    std::vector<std::string> out;
    const auto devices = core->ports->device_session_store->load_devices().value();
    for (const auto& d : devices) out.push_back(d.name.text());
    return out;
  }

  std::string devices_file() const { return data() + "/security/devices.json"; }
  std::string settings_file() const { return data() + "/deployment/server-exposure.json"; }

  // The port that the running server's local URL names.
  std::uint16_t running_port() {
    const auto status = state->embedded_server->status();
    EXPECT_TRUE(status.local_url) << status.state;
    const std::string url = status.local_url.value_or(":0");
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  std::string save(const ServerExposureSettingsDto& s) {
    return call("save_server_exposure_settings",
                fmt::format(R"({{"settings":{}}})", json::write_compact(s)));
  }
};

DeviceDto dto_of(const domain::PairedDevice& d) {
  return {d.device_id.to_string(), d.name.text(), d.paired_at_ms, d.last_seen_at_ms, false};
}

std::string device_request(std::string_view id, std::string_view name) {
  return fmt::format(R"({{"request":{{"deviceId":"{}","name":"{}"}}}})", id, name);
}

std::string revoke_request(std::string_view id) {
  return fmt::format(R"({{"request":{{"deviceId":"{}"}}}})", id);
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(DeviceCommands, ListRenameAndRevoke) {
  EXPECT_EQ(call("list_devices", "{}"), R"(ok {"devices":[]})");
  const auto laptop = pair("laptop", 1);
  const auto phone = pair("phone", 2);
  const std::string id = laptop.device_id.to_string();
  // Characters are counted, not bytes: 40 two-byte letters fit.
  const std::string forty = repeat("\xC3\xA9", 40);
  const std::string simple_form = [&] {
    std::string s = phone.device_id.to_string();
    std::erase(s, '-');
    return s;
  }();

  run({{"list_devices", "{}"},
       {"rename_device", device_request(id, "  " + forty + "  ")},
       {"rename_device", device_request(id, forty + "\xC3\xA9")},
       {"rename_device", device_request(id, "   ")},
       {"rename_device", device_request(kUnknown, "x")},
       {"rename_device", device_request("not-a-uuid", "x")},
       {"rename_device", R"({"request":{"deviceId":"d"}})"},
       {"rename_device", device_request(simple_form, "my phone")}},
      {ok(DeviceListDto{{dto_of(laptop), dto_of(phone)}}), "ok null",
       err("INVALID",
           "invalid input: invalid device name: device name must be 40 characters or fewer"),
       err("INVALID", "invalid input: invalid device name: device name is required"),
       err("NOT_FOUND", "not found: device not found"), err("INVALID", "invalid device id"),
       R"(err "invalid args `request` for command `rename_device`: missing field `name`")",
       "ok null"});
  EXPECT_EQ(stored_names(), (std::vector<std::string>{forty, "my phone"}));
  EXPECT_EQ(take_events(), std::vector<std::string>{}) << "a rename publishes nothing";

  // A malformed id is refused before the store is read or written.
  const std::string before = slurp(devices_file());
  run({{"revoke_device", revoke_request("{}")}, {"revoke_device", "{}"}},
      {err("INVALID", "invalid device id"),
       R"(err "invalid args `request` for command `revoke_device`: command revoke_device missing required key request")"});
  EXPECT_EQ(slurp(devices_file()), before);

  run({{"revoke_device", revoke_request(id)},
       {"revoke_device", revoke_request(id)},
       {"list_devices", "{}"}},
      {"ok null", err("NOT_FOUND", "not found: device not found"),
       ok(DeviceListDto{{DeviceDto{phone.device_id.to_string(), "my phone", phone.paired_at_ms,
                                   phone.last_seen_at_ms, false}}})});
  EXPECT_EQ(take_events(), std::vector<std::string>{
                               fmt::format(R"({{"type":"deviceRevoked","deviceId":"{}"}})", id)});

  // Revoking all publishes its event also when nothing is left to revoke.
  run({{"revoke_all_devices", "{}"}, {"revoke_all_devices", "{}"}, {"list_devices", "{}"}},
      {"ok null", "ok null", R"(ok {"devices":[]})"});
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"({"type":"allDevicesRevoked"})",
                                                     R"({"type":"allDevicesRevoked"})"}));
}

TEST_F(DeviceCommands, ExposureSettingsAreReadValidatedPreviewedAndSaved) {
  const std::string stopped =
      R"(ok {"state":"stopped","localUrl":null,"publicUrl":null,"upstreamUrl":null,"error":null})";
  const std::string defaults =
      R"(ok {"mode":"localOnly","autoStart":false,"port":17373,"publicOrigin":null,"trustedProxies":[],"lanBindAddress":null})";
  run({{"embedded_server_status", "{}"}, {"get_server_exposure_settings", "{}"}},
      {stopped, defaults});
  EXPECT_FALSE(exists(settings_file())) << "reading never creates the document";

  const std::vector<std::string> lan = preview_settings({}).candidate_lan_addresses;
  const auto preview = [&](std::optional<std::string> upstream) {
    return ok(ServerExposurePreviewDto{lan, std::move(upstream), {}});
  };
  const auto settings = [](std::string_view body) {
    return fmt::format(R"({{"settings":{}}})", body);
  };
  run({{"preview_server_exposure_settings", settings(R"({"mode":"localOnly","port":17373})")},
       {"preview_server_exposure_settings",
        settings(
            R"({"mode":"remoteProxyLocal","port":17373,"publicOrigin":"https://kavo.example"})")},
       {"preview_server_exposure_settings",
        settings(
            R"({"mode":"remoteProxyOtherMachine","port":17373,"publicOrigin":"https://kavo.example","lanBindAddress":"fe80::1","trustedProxies":["10.0.0.0/8"]})")},
       {"preview_server_exposure_settings",
        settings(
            R"({"mode":"remoteProxyOtherMachine","port":1,"publicOrigin":"https://kavo.example","lanBindAddress":"192.168.1.20"})")},
       {"preview_server_exposure_settings",
        settings(R"({"mode":"remoteProxyLocal","port":1,"publicOrigin":"https://kavo.example/"})")},
       {"preview_server_exposure_settings",
        settings(R"({"mode":"localOnly","port":1,"trustedProxies":["nope"]})")},
       {"preview_server_exposure_settings", settings(R"({"port":1})")}},
      {preview(std::nullopt), preview("http://127.0.0.1:17373"), preview("http://[fe80::1]:17373"),
       err("INVALID", "remoteProxyOtherMachine requires at least one trustedProxies entry"),
       err("INVALID", "publicOrigin must not end with '/'"),
       err("INVALID", "invalid --trusted-proxy address: nope"),
       R"(err "invalid args `settings` for command `preview_server_exposure_settings`: missing field `mode`")"});
  EXPECT_FALSE(exists(settings_file())) << "a preview writes nothing";

  const std::string stored =
      R"({"mode":"remoteProxyLocal","autoStart":false,"port":17373,"publicOrigin":"https://kavo.example","trustedProxies":["10.0.0.0/8"],"lanBindAddress":null})";
  run({{"save_server_exposure_settings", settings(stored)}, {"get_server_exposure_settings", "{}"}},
      {"ok null", "ok " + stored});
  const std::string file =
      "{\n  \"mode\": \"remoteProxyLocal\",\n  \"autoStart\": false,\n  \"port\": 17373,\n"
      "  \"publicOrigin\": \"https://kavo.example\",\n  \"trustedProxies\": [\n"
      "    \"10.0.0.0/8\"\n  ],\n  \"lanBindAddress\": null\n}";
  EXPECT_EQ(slurp(settings_file()), file);

  // A refused save leaves the document byte for byte.
  run({{"save_server_exposure_settings",
        settings(
            R"({"mode":"remoteProxyLocal","port":17373,"publicOrigin":"http://kavo.example"})")},
       {"save_server_exposure_settings", settings(R"({"mode":"localOnly"})")}},
      {err("INVALID", "remote exposure requires publicOrigin to start with https://"),
       R"(err "invalid args `settings` for command `save_server_exposure_settings`: missing field `port`")"});
  EXPECT_EQ(slurp(settings_file()), file);

  // A damaged document is answered, not overwritten, and fails a start.
  spit(settings_file(), "{\"mode\":");
  const std::string damaged = call("get_server_exposure_settings", "{}");
  EXPECT_TRUE(
      damaged.starts_with(R"(err {"code":"INVALID","message":"invalid server exposure settings: )"))
      << damaged;
  EXPECT_EQ(call("embedded_server_start", "{}"), damaged);
  EXPECT_EQ(slurp(settings_file()), "{\"mode\":");
}

// A start that fails keeps its error in the status until a stop clears it;
// stop and start can repeat.
TEST_F(DeviceCommands, FailedStartThenStopsAndStarts) {
  const ScopedEnv web("KAVO_WEB_ROOT", (dir / "web").c_str());
  spit(dir / "web/index.html", "<p>kavo</p>");
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  ServerExposureSettingsDto s;
  s.port = ntohs(a.sin_port);
  ASSERT_EQ(save(s), "ok null");

  const std::string failed = call("embedded_server_start", "{}");
  ::close(held);
  const std::string bind_failure =
      fmt::format(R"(err {{"code":"PORT_IN_USE","message":"failed to bind 127.0.0.1:{}: )", s.port);
  EXPECT_TRUE(failed.starts_with(bind_failure)) << failed;
  const std::string error = failed.substr(4);
  const std::string stopped =
      R"(ok {"state":"stopped","localUrl":null,"publicUrl":null,"upstreamUrl":null,"error":null})";
  run({{"embedded_server_status", "{}"},
       {"create_pairing_code", "{}"},
       {"embedded_server_stop", "{}"},
       {"embedded_server_stop", "{}"}},
      {fmt::format(
           R"(ok {{"state":"failed","localUrl":null,"publicUrl":null,"upstreamUrl":null,"error":{}}})",
           error),
       err("UNAVAILABLE", "embedded server is not running"), stopped, stopped});

  s.port = 0;
  ASSERT_EQ(save(s), "ok null");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string started = call("embedded_server_start", "{}");
    const std::uint16_t port = running_port();
    EXPECT_EQ(
        started,
        fmt::format(
            R"(ok {{"state":"running","localUrl":"http://127.0.0.1:{}","publicUrl":null,"upstreamUrl":null,"error":null}})",
            port));
    EXPECT_EQ(call("embedded_server_start", "{}"), started) << "one server at a time";
    EXPECT_EQ(call("embedded_server_status", "{}"), started);
    EXPECT_EQ(call("embedded_server_stop", "{}"), stopped);
    EXPECT_EQ(http(port, "GET / HTTP/1.1\r\n\r\n"), "refused");
  }
}

// While a start waits on its bind, the synchronous commands answer at once:
// none of them waits for the start.
TEST_F(DeviceCommands, SynchronousCommandsDoNotWaitForAStart) {
  const ScopedEnv web("KAVO_WEB_ROOT", (dir / "web").c_str());
  spit(dir / "web/index.html", "<p>kavo</p>");
  ServerExposureSettingsDto s;
  s.port = 0;
  ASSERT_EQ(save(s), "ok null");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  state->embedded_server->set_before_bind([&entered, released] {
    entered.set_value();
    released.wait();
  });
  std::string started;
  std::thread starter([&] { started = call("embedded_server_start", "{}"); });
  entered.get_future().wait();

  run({{"embedded_server_status", "{}"},
       {"create_pairing_code", "{}"},
       {"get_server_exposure_settings", "{}"},
       {"save_server_exposure_settings",
        fmt::format(R"({{"settings":{}}})", json::write_compact(s))},
       {"preview_server_exposure_settings",
        fmt::format(R"({{"settings":{}}})", json::write_compact(s))}},
      {R"(ok {"state":"starting","localUrl":null,"publicUrl":null,"upstreamUrl":null,"error":null})",
       err("UNAVAILABLE", "embedded server is not running"), ok(s), "ok null",
       ok(preview_settings(s))});
  release.set_value();
  starter.join();
  EXPECT_TRUE(started.starts_with(R"(ok {"state":"running",)")) << started;
  state->embedded_server->set_before_bind(nullptr);
  EXPECT_TRUE(call("embedded_server_stop", "{}").starts_with(R"(ok {"state":"stopped",)"));
}

// The embedded server for real: codes issued through the commands, a
// loopback client pairing with the second one, then revoked and shut out.
TEST_F(DeviceCommands, PairsABrowserWithTheLatestCodeOnly) {
  const ScopedEnv web("KAVO_WEB_ROOT", (dir / "web").c_str());
  spit(dir / "web/index.html", "<p>kavo</p>");
  ServerExposureSettingsDto s;
  s.port = 0;
  ASSERT_EQ(save(s), "ok null");
  EXPECT_EQ(call("create_pairing_code", "{}"),
            err("UNAVAILABLE", "embedded server is not running"));
  ASSERT_TRUE(call("embedded_server_start", "{}").starts_with(R"(ok {"state":"running",)"));
  const std::uint16_t port = running_port();

  std::vector<PairingCodeDto> codes;
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t before = now_ms();
    const std::string answer = call("create_pairing_code", "{}");
    const std::uint64_t after = now_ms();
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    auto code = json::read<PairingCodeDto>(answer.substr(3));
    ASSERT_TRUE(code) << answer;
    EXPECT_EQ(code->code.size(), 8u);
    EXPECT_EQ(code->code.find_first_not_of("0123456789ABCDEF"), std::string::npos) << code->code;
    EXPECT_EQ(code->ttl_seconds, 600u);
    EXPECT_GE(code->expires_at_ms, before + 600'000);
    EXPECT_LE(code->expires_at_ms, after + 600'000);
    codes.push_back(*code);
  }
  EXPECT_NE(codes[0].code, codes[1].code);

  const std::string origin = fmt::format("http://127.0.0.1:{}", port);
  const auto pair_with = [&](const std::string& code) {
    const std::string body = fmt::format(R"({{"code":"{}","name":"phone"}})", code);
    return http(port, fmt::format("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: "
                                  "{}\r\nContent-Type: application/json\r\nContent-Length: "
                                  "{}\r\n\r\n{}",
                                  port, origin, body.size(), body));
  };
  EXPECT_EQ(status_line(pair_with(codes[0].code)), "HTTP/1.1 403 Forbidden");
  const std::string paired = pair_with(codes[1].code);
  EXPECT_EQ(status_line(paired), "HTTP/1.1 200 OK") << paired;
  const std::string cookie = session_cookie(paired);
  ASSERT_FALSE(cookie.empty()) << paired;
  const auto list_over_http = [&] {
    return status_line(
        http(port,
             fmt::format("GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nCookie: "
                         "{}\r\n\r\n",
                         port, origin, cookie)));
  };
  EXPECT_EQ(list_over_http(), "HTTP/1.1 200 OK");

  const auto devices = core->ports->device_session_store->load_devices().value();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(call("list_devices", "{}"), ok(DeviceListDto{{dto_of(devices[0])}}))
      << "the desktop marks no device as its own";

  EXPECT_EQ(call("revoke_device", revoke_request(devices[0].device_id.to_string())), "ok null");
  EXPECT_EQ(list_over_http(), "HTTP/1.1 401 Unauthorized");

  EXPECT_EQ(
      call("embedded_server_stop", "{}"),
      R"(ok {"state":"stopped","localUrl":null,"publicUrl":null,"upstreamUrl":null,"error":null})");
  EXPECT_EQ(http(port, "GET / HTTP/1.1\r\n\r\n"), "refused");
  EXPECT_EQ(call("create_pairing_code", "{}"),
            err("UNAVAILABLE", "embedded server is not running"));
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::devices_test
