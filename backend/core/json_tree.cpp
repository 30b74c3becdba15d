#include "backend/core/json_tree.hpp"

#include <algorithm>
#include <string>

namespace kavo::backend::core {

namespace {

json::Object::iterator lower(json::Object& object, std::string_view key) {
  return std::lower_bound(
      object.begin(), object.end(), key,
      [](const json::ObjectEntry& m, std::string_view k) { return m.first < k; });
}

}  // namespace

json::Value* member(json::Object& object, std::string_view key) {
  const auto it = lower(object, key);
  if (it == object.end() || it->first != key) return nullptr;
  return &it->second;
}

void set_member(json::Object& object, std::string_view key, json::Value value) {
  const auto it = lower(object, key);
  if (it != object.end() && it->first == key)
    it->second = std::move(value);
  else
    object.insert(it, json::ObjectEntry{std::string(key), std::move(value)});
}

json::Object object_of(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Value::Kind::Object) return {};
  return value->to_object();
}

}  // namespace kavo::backend::core
