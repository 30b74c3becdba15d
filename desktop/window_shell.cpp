#include "desktop/window_shell.hpp"

#include <future>
#include <memory>

#include "base/error_enum_format.hpp"

namespace kavo::desktop {

KAVO_ERROR_MESSAGE(ShellError)

void WindowShell::run_and_wait(const Spawn& spawn, std::function<void()> work) {
  if (!spawn) {
    work();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  spawn([done, work = std::move(work)] {
    work();
    done->set_value();
  });
  finished.wait();
}

}  // namespace kavo::desktop
