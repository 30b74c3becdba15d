// Small edits of a JSON object tree whose members are kept sorted by key,
// as the agent-CLI configuration writers hold the documents they merge.
#pragma once

#include <string_view>

#include "json/value.hpp"

namespace kavo::backend::core {

// The member `key` of `object`, or null.
json::Value* member(json::Object& object, std::string_view key);

// Sets `key` to `value`, keeping the members sorted by key.
void set_member(json::Object& object, std::string_view key, json::Value value);

// The member `key` made an object: inserted empty when missing, replaced
// by an empty one when it holds anything else.
json::Object& object_member(json::Object& object, std::string_view key);

}  // namespace kavo::backend::core
