// Texts for the settings files that agent programs read.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/quote.hpp"

namespace kavo::infrastructure::permission {

// "[]", or one quoted entry a line at six blanks, then "\n    ]".
std::string json_string_array(std::span<const std::string> entries);

}  // namespace kavo::infrastructure::permission
