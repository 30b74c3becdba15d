#include "backend/dto/embedded_server.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<ServerExposureMode>) {
  using E = ServerExposureMode;
  return json::names<E>({{E::LocalOnly, "localOnly"},
                         {E::RemoteProxyLocal, "remoteProxyLocal"},
                         {E::RemoteProxyOtherMachine, "remoteProxyOtherMachine"}});
}
KAVO_JSON_DEFINE(ServerExposureMode)

constexpr auto json_schema(json::Tag<ServerExposureSettingsDto>) {
  using R = ServerExposureSettingsDto;
  return json::record<R>("ServerExposureSettingsDto", json::required("mode", &R::mode),
                         json::defaulted("autoStart", &R::auto_start),
                         json::required("port", &R::port),
                         json::optional("publicOrigin", &R::public_origin),
                         json::defaulted("trustedProxies", &R::trusted_proxies),
                         json::optional("lanBindAddress", &R::lan_bind_address));
}
KAVO_JSON_DEFINE(ServerExposureSettingsDto)

constexpr auto json_schema(json::Tag<DiagnosticWarningDto>) {
  using R = DiagnosticWarningDto;
  return json::record<R>("DiagnosticWarningDto", json::required("code", &R::code),
                         json::required("message", &R::message));
}
KAVO_JSON_DEFINE(DiagnosticWarningDto)

constexpr auto json_schema(json::Tag<ServerExposurePreviewDto>) {
  using R = ServerExposurePreviewDto;
  return json::record<R>("ServerExposurePreviewDto",
                         json::required("candidateLanAddresses", &R::candidate_lan_addresses),
                         json::required("upstreamUrl", &R::upstream_url),
                         json::required("warnings", &R::warnings));
}
KAVO_JSON_DEFINE(ServerExposurePreviewDto)

constexpr auto json_schema(json::Tag<PairingCodeDto>) {
  using R = PairingCodeDto;
  return json::record<R>("PairingCodeDto", json::required("code", &R::code),
                         json::required("expiresAtMs", &R::expires_at_ms),
                         json::required("ttlSeconds", &R::ttl_seconds));
}
KAVO_JSON_DEFINE(PairingCodeDto)

constexpr auto json_schema(json::Tag<EmbeddedServerStatusDto>) {
  using R = EmbeddedServerStatusDto;
  return json::record<R>("EmbeddedServerStatusDto", json::required("state", &R::state),
                         json::required("localUrl", &R::local_url),
                         json::required("publicUrl", &R::public_url),
                         json::required("upstreamUrl", &R::upstream_url),
                         json::required("error", &R::error));
}
KAVO_JSON_DEFINE(EmbeddedServerStatusDto)

}  // namespace kavo::backend::dto
