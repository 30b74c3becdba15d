#include "domain/ports/agent_wake_port.hpp"

#include <fmt/core.h>

#include "base/error_enum_format.hpp"
#include "base/overloaded.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(WakeError)

std::string debug_string(const WakeReason& reason) {
  return std::visit(Overloaded{
                        [](const WakeReason::BackgroundCompletion& r) {
                          return fmt::format("BackgroundCompletion {{ task_id: {} }}",
                                             r.task_id.to_string());
                        },
                        [](const WakeReason::InboxItem& r) {
                          return fmt::format("InboxItem {{ item_id: {} }}", r.item_id.to_string());
                        },
                    },
                    reason.value);
}

}  // namespace kavo::domain
