// The window's door onto the commands defined once for both doors: each
// definition the window serves gives its table row (its arguments derived
// from its request type) and the body of that row. The router reads the
// request record once, with the reader of its type, and refuses it with
// the window's text; the body runs the definition over the core and
// writes its answer in field order.
//
//   add_defined_rows(rows);                      // assembling the table
//   register_defined_bodies(router, state->core);
#pragma once

#include <memory>
#include <vector>

#include "desktop/ipc/router.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::desktop::commands {

// Appends a row for each command the window serves, in the definitions'
// order; each runs as a task until the window's table says otherwise.
void add_defined_rows(std::vector<ipc::CommandSpec>& rows);

void register_defined_bodies(ipc::Router& router,
                             std::shared_ptr<const backend::core::BackendCore> core);

}  // namespace kavo::desktop::commands
