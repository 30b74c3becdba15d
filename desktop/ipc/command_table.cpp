#include "desktop/ipc/command_table.hpp"

#include "base/invariant.hpp"

namespace kavo::desktop::ipc {

CommandTable::CommandTable(std::vector<CommandSpec> rows) : rows_(std::move(rows)) {
  index_.reserve(rows_.size());
  for (const CommandSpec& c : rows_) {
    const bool fresh = index_.emplace(c.name, &c).second;
    KAVO_INVARIANT(fresh, "two rows of the window's table share a name");
    for (const ArgSpec& a : c.args)
      KAVO_INVARIANT((a.read != nullptr) == reads_record(a.kind),
                     "a record argument without its type's reader");
  }
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

bool takes_state(std::string_view name) {
  const CommandSpec* c = find_command(name);
  return c != nullptr && c->takes_state;
}

bool takes_app(std::string_view name) {
  const CommandSpec* c = find_command(name);
  return c != nullptr && c->takes_app;
}

}  // namespace kavo::desktop::ipc
