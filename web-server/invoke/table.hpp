// The 97 commands of the remote door as data: each name, how its handler
// reads its arguments, and its handler. Each command defined for both
// doors gets its entry from its definition; the remote door's own bodies
// are listed by hand. Assembled once; a name outside it is an unknown
// command.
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

// Runs the definition `definition` points to.
using DefinedRunner = Outcome (*)(const void* definition, const CommandArgs& args,
                                  const ServerCore& server);

struct CommandEntry {
  std::string_view name;
  ArgForm form;
  // The request record's type name for the two record forms, else empty.
  std::string_view record;
  // The remote door's own handler, or the runner of a definition.
  Handler handler = nullptr;
  DefinedRunner defined = nullptr;
  const void* definition = nullptr;

  // Unbuilt, the dispatcher answers INTERNAL "not built".
  bool built() const { return handler != nullptr || defined != nullptr; }
  Outcome run(const CommandArgs& args, const ServerCore& server) const {
    return handler != nullptr ? handler(args, server) : defined(definition, args, server);
  }
};

std::span<const CommandEntry> command_table();

// Exact, byte for byte; null for a name outside the table.
const CommandEntry* find_command(std::string_view name);

}  // namespace kavo::web_server
