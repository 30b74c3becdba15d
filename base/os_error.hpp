// The system's message for an error number, as every failure text shows it.
#pragma once

#include <string>

namespace kavo {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace kavo
