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

// An object member's members, to be changed and set back: none when the
// member is missing or holds anything else.
json::Object object_of(const json::Value* value);

}  // namespace kavo::backend::core
