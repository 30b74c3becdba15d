#include "domain/profile/documents.hpp"

#include "json/codec.hpp"

namespace kavo::domain {

constexpr auto json_schema(json::Tag<ProfilesDoc>) {
  using R = ProfilesDoc;
  return json::record<R>("ProfilesDoc", json::required("version", &R::version),
                         json::required("profiles", &R::profiles));
}
KAVO_JSON_DEFINE(ProfilesDoc)

constexpr auto json_schema(json::Tag<EmbedderDoc>) {
  using R = EmbedderDoc;
  return json::record<R>("EmbedderDoc", json::required("version", &R::version),
                         json::required("profiles", &R::profiles));
}
KAVO_JSON_DEFINE(EmbedderDoc)

}  // namespace kavo::domain
