#include "domain/secret.hpp"

#include "json/codec.hpp"

namespace kavo::domain {

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<SecretRef>) { return json::wrapper(&SecretRef::text_); }
KAVO_JSON_DEFINE(SecretRef)

}  // namespace kavo::domain
