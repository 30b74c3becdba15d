// The commands the web client may invoke: each name with its wire
// arguments (key, kind, decoding order), whether its body runs on the
// event-loop thread or as a task, and what it answers. Names match exactly,
// byte for byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kavo::desktop::ipc {

enum class ArgKind : std::uint8_t {
  Record,
  OptionalRecord,
  Text,
  OptionalText,
  Unsigned,
  Integer,
  Boolean,
  SkillScope,
  LayoutOperation,
  Channel,
};

enum class Mode : std::uint8_t { Sync, Async };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // The request record's name, for the two record kinds.
  std::string_view record;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Mode mode;
  std::string_view result;
  // Which family of commands the body belongs to.
  std::string_view family;
};

// In the order the families are listed; 156 commands.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Whether the body receives the application state (all but six) and the
// application handle (eight).
bool takes_state(std::string_view name);
bool takes_app(std::string_view name);

}  // namespace kavo::desktop::ipc
