#include "backend/dto/window.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<FocusedProjectDto>) {
  using R = FocusedProjectDto;
  return json::record<R>("FocusedProjectDto", json::required("id", &R::id),
                         json::required("name", &R::name), json::required("root", &R::root));
}
KAVO_JSON_DEFINE(FocusedProjectDto)

constexpr auto json_schema(json::Tag<FocusedProjectChangedEventDto>) {
  using R = FocusedProjectChangedEventDto;
  return json::record<R>("FocusedProjectChangedEventDto", json::optional("project", &R::project));
}
KAVO_JSON_DEFINE(FocusedProjectChangedEventDto)

constexpr auto json_schema(json::Tag<ViewWindowLifecycleEventDto>) {
  using R = ViewWindowLifecycleEventDto;
  return json::record<R>("ViewWindowLifecycleEventDto", json::required("kind", &R::kind),
                         json::required("panel", &R::panel), json::required("label", &R::label));
}
KAVO_JSON_DEFINE(ViewWindowLifecycleEventDto)

constexpr auto json_schema(json::Tag<OpenViewWindowResponseDto>) {
  using R = OpenViewWindowResponseDto;
  return json::record<R>("OpenViewWindowResponseDto", json::required("label", &R::label),
                         json::required("url", &R::url),
                         json::required("alreadyOpen", &R::already_open));
}
KAVO_JSON_DEFINE(OpenViewWindowResponseDto)

constexpr auto json_schema(json::Tag<CloseViewWindowResponseDto>) {
  using R = CloseViewWindowResponseDto;
  return json::record<R>("CloseViewWindowResponseDto", json::required("label", &R::label),
                         json::required("closed", &R::closed));
}
KAVO_JSON_DEFINE(CloseViewWindowResponseDto)

}  // namespace kavo::backend::dto
