#include "backend/dto/profile_requests.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<SaveProfileRequestDto>) {
  using R = SaveProfileRequestDto;
  return json::record<R>("SaveProfileRequestDto", json::required("profile", &R::profile));
}
KAVO_JSON_DEFINE(SaveProfileRequestDto)

constexpr auto json_schema(json::Tag<SaveClaudeProviderProfileRequestDto>) {
  using R = SaveClaudeProviderProfileRequestDto;
  return json::record<R>("SaveClaudeProviderProfileRequestDto",
                         json::required("profile", &R::profile),
                         json::required("providerId", &R::provider_id),
                         json::required("model", &R::model), json::required("apiKey", &R::api_key));
}
KAVO_JSON_DEFINE(SaveClaudeProviderProfileRequestDto)

constexpr auto json_schema(json::Tag<SaveCodexProviderProfileRequestDto>) {
  using R = SaveCodexProviderProfileRequestDto;
  return json::record<R>("SaveCodexProviderProfileRequestDto",
                         json::required("profile", &R::profile),
                         json::required("providerId", &R::provider_id),
                         json::required("model", &R::model), json::required("apiKey", &R::api_key),
                         json::optional("custom", &R::custom, json::omit_absent));
}
KAVO_JSON_DEFINE(SaveCodexProviderProfileRequestDto)

constexpr auto json_schema(json::Tag<SaveOpenCodeProviderProfileRequestDto>) {
  using R = SaveOpenCodeProviderProfileRequestDto;
  return json::record<R>("SaveOpenCodeProviderProfileRequestDto",
                         json::required("profile", &R::profile),
                         json::required("providerId", &R::provider_id),
                         json::required("model", &R::model), json::required("apiKey", &R::api_key),
                         json::optional("custom", &R::custom, json::omit_absent));
}
KAVO_JSON_DEFINE(SaveOpenCodeProviderProfileRequestDto)

constexpr auto json_schema(json::Tag<SaveEmbedderProfileRequestDto>) {
  using R = SaveEmbedderProfileRequestDto;
  return json::record<R>("SaveEmbedderProfileRequestDto", json::required("profile", &R::profile));
}
KAVO_JSON_DEFINE(SaveEmbedderProfileRequestDto)

constexpr auto json_schema(json::Tag<ConfigureProfilesRequestDto>) {
  using R = ConfigureProfilesRequestDto;
  return json::record<R>("ConfigureProfilesRequestDto", json::required("profiles", &R::profiles));
}
KAVO_JSON_DEFINE(ConfigureProfilesRequestDto)

constexpr auto json_schema(json::Tag<CloneOpenCodeProfileFromSeedRequestDto>) {
  using R = CloneOpenCodeProfileFromSeedRequestDto;
  return json::record<R>("CloneOpenCodeProfileFromSeedRequestDto",
                         json::optional("name", &R::name, json::omit_absent),
                         json::optional("opencode", &R::opencode, json::omit_absent));
}
KAVO_JSON_DEFINE(CloneOpenCodeProfileFromSeedRequestDto)

}  // namespace kavo::backend::dto
