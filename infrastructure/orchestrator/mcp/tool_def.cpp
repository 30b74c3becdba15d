#include "infrastructure/orchestrator/mcp/tool_def.hpp"

#include <algorithm>

namespace kavo::infrastructure {

json::Value sorted_object(json::Object members) {
  std::stable_sort(
      members.begin(), members.end(),
      [](const json::ObjectEntry& a, const json::ObjectEntry& b) { return a.first < b.first; });
  return json::Value(std::move(members));
}

json::Value object_schema(json::Object properties, std::vector<std::string_view> required) {
  json::Object schema{{"additionalProperties", json::Value(false)},
                      {"properties", sorted_object(std::move(properties))},
                      {"type", json::Value("object")}};
  if (!required.empty()) {
    json::Array names;
    for (auto name : required) names.emplace_back(name);
    // The value made in place: g++ 12 warns falsely (-Warray-bounds) over
    // destroying a moved-from temporary here.
    schema.emplace_back("required", std::move(names));
  }
  return sorted_object(std::move(schema));
}

}  // namespace kavo::infrastructure
