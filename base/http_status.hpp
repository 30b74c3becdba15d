// The standard reason phrases of the HTTP statuses this program sends or
// meets from the services it talks to.
#pragma once

#include <optional>
#include <string_view>

namespace kavo {

// "Not Found" for 404; none for a status without a registered phrase here,
// which each caller words its own way.
std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace kavo
