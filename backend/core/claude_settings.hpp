// The `.claude/settings.local.json` of a Claude-like agent's run folder:
// the seed written when the file is missing, and the merge that adds the
// entries the system needs (permissions bypassed, the project root
// reachable, dangerous commands denied, the "kavo" MCP server enabled, the
// runtime's own sandbox off) while keeping whatever else the file holds.
// Pure: the run-folder migration reads and writes the file.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "json/value.hpp"

namespace kavo::backend::core {

// The deny patterns, in the order they are seeded and appended.
std::span<const std::string_view> claude_deny_patterns();

json::Value claude_settings_seed_value(std::string_view project_root);

// None when the file already holds everything (it is then not rewritten);
// else the whole new document. Text that is not a JSON object gives the
// seed.
std::optional<json::Value> merge_claude_settings_json(std::string_view text,
                                                      std::string_view project_root);

// The strings of `existing` (when it is an array) without repeats or
// non-strings, then each of `required` not met yet, in order.
json::Value merge_string_array(const json::Value* existing,
                               std::span<const std::string_view> required);
json::Value merge_string_array(const json::Value* existing, std::string_view required);

}  // namespace kavo::backend::core
