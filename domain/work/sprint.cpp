#include "domain/work/sprint.hpp"

#include "base/error_enum_format.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(SprintError)

Result<void, SprintError> Sprint::validate() const {
  if (order == 0) return std::unexpected(SprintError::ZeroOrder{});
  if (version == 0) return std::unexpected(SprintError::ZeroSprintVersion{});
  return {};
}

SprintResult Sprint::rehydrate(Sprint sprint) {
  KAVO_TRY(sprint.validate());
  return sprint;
}

SprintIndexEntry SprintIndexEntry::from_sprint(const Sprint& s) {
  return SprintIndexEntry{s.id,     s.id.to_string(), s.order,  s.name,
                          s.status, s.updated_at,     s.version};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<SprintStatus>) {
  using E = SprintStatus;
  return json::names<E>({{E::Planned, "planned"}, {E::Active, "active"}, {E::Done, "done"}});
}
KAVO_JSON_DEFINE(SprintStatus)

constexpr auto json_schema(json::Tag<SprintIndexEntry>) {
  using R = SprintIndexEntry;
  return json::record<R>("SprintIndexEntry", json::required("id", &R::id),
                         json::required("path", &R::path), json::required("order", &R::order),
                         json::required("name", &R::name), json::required("status", &R::status),
                         json::required("updatedAt", &R::updated_at),
                         json::required("version", &R::version));
}
KAVO_JSON_DEFINE(SprintIndexEntry)

}  // namespace kavo::domain
