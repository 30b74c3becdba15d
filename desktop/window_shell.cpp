#include "desktop/window_shell.hpp"

#include "base/error_enum_format.hpp"

namespace kavo::desktop {

KAVO_ERROR_MESSAGE(ShellError)

}  // namespace kavo::desktop
