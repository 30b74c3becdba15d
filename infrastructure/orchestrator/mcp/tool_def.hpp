// One tool that agents are offered over MCP: its name, the description its
// model reads, and the JSON Schema of its arguments.
#pragma once

#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavo::infrastructure {

struct ToolDef {
  std::string_view name;
  std::string_view description;
  // An object tree whose members are in ascending key order, as written.
  json::Value input_schema;
};

}  // namespace kavo::infrastructure

namespace kavo::infrastructure {

// An object with its members put in ascending byte order of their keys,
// as every schema and result the server builds is written.
json::Value sorted_object(json::Object members);

// {"type": "object", "properties": ..., "required": ... (when not empty),
// "additionalProperties": false}.
json::Value object_schema(json::Object properties, std::vector<std::string_view> required);

}  // namespace kavo::infrastructure
