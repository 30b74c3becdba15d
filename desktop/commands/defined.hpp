// The window's door onto the commands defined once for both doors: each
// definition the window serves becomes the body of its table row. The
// router reads the request record once, with the definition's reader, and
// refuses it with the window's text; the body runs the definition over the
// core and writes its answer in field order.
//
//   register_defined_bodies(router, state->core);
#pragma once

#include <memory>

#include "desktop/ipc/router.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::desktop::commands {

void register_defined_bodies(ipc::Router& router,
                             std::shared_ptr<const backend::core::BackendCore> core);

}  // namespace kavo::desktop::commands
