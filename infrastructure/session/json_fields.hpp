// Reading the loosely typed JSON lines and bodies of agent programs and
// chat servers: a member is used only when it has the expected kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace kavo::infrastructure {

// The member `key` of an object when it is a string, else null.
inline std::optional<std::string_view> string_member(const json::Value* object,
                                                     std::string_view key) {
  if (object == nullptr) return std::nullopt;
  const json::Value* v = object->find(key);
  return v != nullptr && v->kind() == json::Value::Kind::String ? std::optional(v->as_string())
                                                                : std::nullopt;
}

inline const json::Value* member(const json::Value* object, std::string_view key) {
  return object == nullptr ? nullptr : object->find(key);
}

// Whether the object has the member at all, whatever its value.
inline bool has_member(const json::Value& object, std::string_view key) {
  if (object.kind() != json::Value::Kind::Object) return false;
  for (const auto& m : object.as_object())
    if (m.first == key) return true;
  return false;
}

}  // namespace kavo::infrastructure
