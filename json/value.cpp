#include "json/value.hpp"

#include <algorithm>

namespace kavo::json {

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

void Value::sort_keys() {
  if (kind() == Kind::Array) {
    for (auto& v : as_array()) v.sort_keys();
    return;
  }
  if (kind() != Kind::Object) return;
  auto& members = as_object();
  // Stable, so that among equal keys the one read last stays last.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  Object unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && unique.back().first == m.first)
      unique.back().second = std::move(m.second);
    else
      unique.push_back(std::move(m));
  }
  for (auto& m : unique) m.second.sort_keys();
  members = std::move(unique);
}

}  // namespace kavo::json
