// The 97 commands of the remote door as data: each name, how its handler
// reads its arguments, whether it resolves a project, and its handler.
// Fixed at build time; a name outside it is an unknown command.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "web-server/invoke/handler.hpp"

namespace kavo::web_server {

enum class ArgForm : std::uint8_t {
  None,            // `args` is never looked at
  Named,           // loose arguments through the argument container
  Direct,          // arguments of `args` itself
  Record,          // a required request record
  OptionalRecord,  // a request record that may be left out
};

struct CommandEntry {
  std::string_view name;
  ArgForm form;
  // The request record of the two record forms, else empty.
  std::string_view record;
  bool resolves_project;
  // Null while the command's handler is not built: INTERNAL "not built".
  Handler handler;
};

std::span<const CommandEntry> command_table();

// Exact, byte for byte; null for a name outside the table.
const CommandEntry* find_command(std::string_view name);

}  // namespace kavo::web_server
