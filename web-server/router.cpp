#include "web-server/router.hpp"

#include <fmt/core.h>

#include <variant>

#include "application/device.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/dto/devices.hpp"
#include "backend/dto/wire.hpp"
#include "backend/dto/workspace.hpp"
#include "base/uuid.hpp"
#include "domain/ports/pair_attempt_limiter.hpp"
#include "json/json.hpp"
#include "web-server/checks.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/invoke/errors.hpp"
#include "web-server/session.hpp"
#include "web-server/state.hpp"
#include "web-server/static_files.hpp"

namespace kavo::web_server {

namespace {

using Origin = std::optional<std::string>;
using json::Value;

HttpResponse unauthorized(std::string_view message, const Origin& origin) {
  return error_response(401, "UNAUTHORIZED", message, origin);
}

HttpResponse method_not_allowed(const Origin& origin) {
  return error_response(405, "METHOD_NOT_ALLOWED", "method not allowed", origin);
}

void set_cookie(HttpResponse& r, ServerState& state, std::string_view token) {
  r.headers.set("set-cookie", set_cookie_value(token, state.secure_cookie()));
}

// The text fields of a body object (or of an array in field order);
// duplicated, missing or mistyped fields are the reader's error.
std::expected<std::vector<std::string>, std::string> read_text_fields(
    std::string_view body, std::initializer_list<std::string_view> names) {
  auto tree = json::parse(body);
  if (!tree) return std::unexpected(tree.error().text());
  std::vector<std::string> out;
  const auto take = [&](const Value& v, std::string_view name) -> std::optional<std::string> {
    if (v.kind() != Value::Kind::String)
      return fmt::format("invalid type for `{}`, expected a string", name);
    out.emplace_back(v.as_string());
    return std::nullopt;
  };
  if (tree->kind() == Value::Kind::Array) {
    const auto& a = tree->as_array();
    if (a.size() != names.size())
      return std::unexpected(fmt::format("invalid length {}, expected {} elements", a.size(),
                                         names.size()));
    std::size_t i = 0;
    for (std::string_view name : names)
      if (auto e = take(a[i++], name)) return std::unexpected(*e);
    return out;
  }
  if (tree->kind() != Value::Kind::Object)
    return std::unexpected("invalid type, expected an object");
  for (std::string_view name : names) {
    const Value* found = nullptr;
    for (const auto& [k, v] : tree->as_object()) {
      if (k != name) continue;
      if (found != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", name));
      found = &v;
    }
    if (found == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
    if (auto e = take(*found, name)) return std::unexpected(*e);
  }
  return out;
}

HttpResponse pair(const HttpRequest& request, ServerState& state, const Origin& origin) {
  auto fields = read_text_fields(request.body, {"code", "name"});
  if (!fields)
    return error_response(400, "INVALID", "invalid pairing request: " + fields.error(), origin);
  const std::string& code = (*fields)[0];
  const std::string& name = (*fields)[1];
  const ServerCore& core = state.core();
  const domain::RateLimitKey key{origin.value_or("<missing>"), "/api/pair"};
  const auto failed = [&](std::string reason) {
    state.log_security({SecurityLogEvent::PairingFailed{std::move(reason), origin}});
  };
  {
    // The check, the code and the failure's count as one step.
    std::lock_guard attempt(state.pair_attempt_mutex());
    auto blocked = core.remote->pair_limiter->check(key);
    if (!blocked) return error_response(500, "INTERNAL", "pairing limiter failed", origin);
    if (*blocked) {
      failed("rate_limited");
      return error_response(429, "rate_limited", "too many pairing attempts", origin);
    }
    auto valid = domain::DeviceName::create(name);
    if (!valid) {
      failed("invalid_name");
      return error_response(400, "invalid_name", valid.error().message(), origin);
    }
    if (!state.consume_pairing_code(code)) {
      (void)core.remote->pair_limiter->record_failure(key);
      failed("invalid_or_expired");
      return error_response(403, "invalid_or_expired", "invalid pairing code", origin);
    }
  }
  SessionToken token = new_session_token();
  auto device = core.remote->pair_device->execute(
      name, domain::SessionTokenHash::from_token_bytes(token.bytes));
  if (!device) {
    failed("pair_device_failed");
    return error_response(500, "INTERNAL", "failed to pair device", origin);
  }
  state.remember_session(token.text);
  state.log_security({SecurityLogEvent::PairingSucceeded{origin}});
  HttpResponse r = json_response(200, Value(json::Object{{"paired", true}}), origin);
  set_cookie(r, state, token.text);
  return r;
}

struct Authenticated {
  domain::PairedDevice device;
  std::string token;
};

std::variant<Authenticated, HttpResponse> authenticate(const HttpRequest& request,
                                                       ServerState& state, const Origin& origin) {
  auto token = session_cookie(request.head.headers);
  if (!token) return unauthorized("missing session cookie", origin);
  auto device = state.authenticate_session(*token);
  if (!device) return unauthorized("invalid session cookie", origin);
  state.touch_session(device->device_id);
  return Authenticated{*device, *token};
}

std::optional<domain::DeviceId> device_id_in(std::string_view path, std::string_view suffix) {
  constexpr std::string_view prefix = "/api/devices/";
  while (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  while (path.ends_with(suffix)) path.remove_suffix(suffix.size());
  while (path.ends_with('/')) path.remove_suffix(1);
  auto uuid = Uuid::parse(path);
  if (!uuid) return std::nullopt;
  return domain::DeviceId::from_uuid(*uuid);
}

HttpResponse app_error(std::uint16_t status, const application::AppError& e, const Origin& origin) {
  return error_response(status, e.code(), e.message(), origin);
}

HttpResponse list_devices(const Authenticated& who, ServerState& state, const Origin& origin) {
  auto listed = state.core().remote->list_devices->execute(who.device.device_id);
  HttpResponse r;
  if (!listed) {
    r = app_error(500, listed.error(), origin);
  } else {
    auto tree = backend::dto::remote_value(backend::dto::device_list_dto(*listed));
    r = tree ? json_response(200, std::move(*tree), origin)
             : error_dto_response(500, serialization_error(tree.error()), origin);
  }
  set_cookie(r, state, who.token);
  return r;
}

HttpResponse rename_device(const HttpRequest& request, const Authenticated& who,
                           ServerState& state, const Origin& origin) {
  auto id = device_id_in(request.head.path, "/rename");
  if (!id) return error_response(400, "INVALID", "invalid device id", origin);
  HttpResponse r;
  auto fields = read_text_fields(request.body, {"name"});
  if (!fields) {
    r = error_response(400, "INVALID", "invalid rename request: " + fields.error(), origin);
  } else if (auto done = state.core().remote->rename_device->execute(*id, (*fields)[0]); !done) {
    const auto code = done.error().code();
    r = app_error(code == "NOT_FOUND" ? 404 : code == "INVALID" ? 400 : 500, done.error(), origin);
  } else {
    r = json_response(200, Value(json::Object{{"renamed", true}}), origin);
  }
  set_cookie(r, state, who.token);
  return r;
}

HttpResponse revoke_device(const HttpRequest& request, ServerState& state, const Origin& origin) {
  auto id = device_id_in(request.head.path, "/revoke");
  if (!id) return error_response(400, "INVALID", "invalid device id", origin);
  auto done = state.core().remote->revoke_device->execute(*id);
  if (!done)
    return app_error(done.error().code() == "NOT_FOUND" ? 404 : 500, done.error(), origin);
  return json_response(200, Value(json::Object{{"revoked", true}}), origin);
}

HttpResponse revoke_all(ServerState& state, const Origin& origin) {
  auto done = state.core().remote->revoke_all_devices->execute();
  if (!done) return app_error(500, done.error(), origin);
  return json_response(200, Value(json::Object{{"revoked", true}}), origin);
}

HttpResponse logout(const HttpRequest& request, ServerState& state, const Origin& origin) {
  auto token = session_cookie(request.head.headers);
  if (!token) return unauthorized("missing session cookie", origin);
  if (!state.revoke_session(*token)) return unauthorized("invalid session cookie", origin);
  state.log_security({SecurityLogEvent::SessionRevoked{origin}});
  HttpResponse r = json_response(200, Value(json::Object{{"revoked", true}}), origin);
  r.headers.set("set-cookie", clear_cookie_value(state.secure_cookie()));
  return r;
}

// Runs a session-checked route: the 401s as they are, else the handler.
template <class F>
HttpResponse with_session(const HttpRequest& request, ServerState& state, const Origin& origin,
                          F&& handler) {
  auto who = authenticate(request, state, origin);
  if (auto* refused = std::get_if<HttpResponse>(&who)) return std::move(*refused);
  return handler(std::get<Authenticated>(who));
}

bool known_api_path(std::string_view path) {
  for (std::string_view p : {"/api/pair", "/api/pairing-code", "/api/devices",
                             "/api/devices/revoke-all", "/api/logout", "/api/invoke"})
    if (path == p) return true;
  return path.starts_with("/api/devices/");
}

}  // namespace

HttpResponse dispatch_http(const HttpRequest& request, const IpAddress& peer, ServerState& state) {
  const HttpRequestHead& head = request.head;
  if (has_forbidden_query_secret(head.query))
    return error_response(400, "INVALID", "secrets in URL query strings are forbidden",
                          std::nullopt);
  const std::string path = head.path.empty() ? std::string("/") : head.path;
  const bool api = is_api_path(path);
  if (auto refused = validate_reverse_proxy(head.headers, peer, state)) return std::move(*refused);
  if (!api) {
    if (head.method != "GET" && head.method != "HEAD")
      return error_response(405, "METHOD_NOT_ALLOWED", "method not allowed", std::nullopt);
    return serve_static(state.config().web_root, head.method, path);
  }
  auto allowed = validate_request_origin(head.headers, head.method, state.config());
  if (!allowed) {
    state.log_security({SecurityLogEvent::OriginRejected{path, request_origin(head.headers)}});
    return std::move(allowed.error());
  }
  const Origin& origin = *allowed;
  const std::string& m = head.method;
  if (m == "OPTIONS") return cors_response(204, origin);
  const bool post = m == "POST";
  const bool device_path = path.starts_with("/api/devices/");
  if (post && path == "/api/pair") return pair(request, state, origin);
  if (post && path == "/api/pairing-code")
    return with_session(request, state, origin, [&](const Authenticated& who) {
      const PairingCode code = state.generate_pairing_code();
      HttpResponse r = json_response(
          200,
          Value(json::Object{{"code", code.code},
                             {"expiresAtMs", code.expires_at_ms},
                             {"ttlSeconds", code.ttl_seconds}}),
          origin);
      set_cookie(r, state, who.token);
      return r;
    });
  if (post && path == "/api/devices/revoke-all")
    return with_session(request, state, origin,
                        [&](const Authenticated&) { return revoke_all(state, origin); });
  if (post && device_path && path.ends_with("/rename"))
    return with_session(request, state, origin, [&](const Authenticated& who) {
      return rename_device(request, who, state, origin);
    });
  if (post && device_path && path.ends_with("/revoke"))
    return with_session(request, state, origin, [&](const Authenticated&) {
      return revoke_device(request, state, origin);
    });
  if (post && path == "/api/logout") return logout(request, state, origin);
  if (post && path == "/api/invoke")
    return with_session(request, state, origin, [&](const Authenticated& who) {
      HttpResponse r = invoke(request.body, state, origin);
      set_cookie(r, state, who.token);
      return r;
    });
  if (m == "GET" && path == "/api/devices")
    return with_session(request, state, origin,
                        [&](const Authenticated& who) { return list_devices(who, state, origin); });
  if (known_api_path(path)) return method_not_allowed(origin);
  return error_response(404, "NOT_FOUND", "route not found", origin);
}

}  // namespace kavo::web_server
