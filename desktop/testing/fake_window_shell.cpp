#include "desktop/testing/fake_window_shell.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kavo::desktop::testing {

namespace {
ShellError no_window(std::string_view label) {
  return ShellError{ShellError::NoWindow{std::string(label)}};
}
}  // namespace

FakeWindow* FakeWindowShell::find(std::string_view label) {
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : &it->second;
}

ShellResult<void> FakeWindowShell::op(std::string_view label, std::string entry) {
  std::lock_guard lock(mu_);
  if (!find(label)) return std::unexpected(no_window(label));
  log.push_back(std::move(entry));
  return {};
}

ShellResult<void> FakeWindowShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mu_);
  if (refuse_create.contains(spec.label))
    return std::unexpected(ShellError{ShellError::Failed{"refused"}});
  if (find(spec.label)) return std::unexpected(ShellError{ShellError::LabelTaken{spec.label}});
  FakeWindow w;
  w.spec = spec;
  w.flags.visible = spec.visible;
  w.size = ShellSize{spec.width, spec.height};
  w.position = ShellPosition{0, 0};
  windows.emplace(spec.label, std::move(w));
  order.push_back(spec.label);
  log.push_back(
      fmt::format("create {} {} {}", spec.label, spec.page, spec.visible ? "visible" : "hidden"));
  return {};
}

bool FakeWindowShell::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return find(label) != nullptr;
}

std::vector<std::string> FakeWindowShell::window_labels() {
  std::lock_guard lock(mu_);
  return order;
}

ShellResult<void> FakeWindowShell::show(std::string_view label) {
  if (auto w = find(label)) w->flags.visible = true;
  return op(label, fmt::format("show {}", label));
}
ShellResult<void> FakeWindowShell::hide(std::string_view label) {
  if (auto w = find(label)) w->flags.visible = false;
  return op(label, fmt::format("hide {}", label));
}
ShellResult<void> FakeWindowShell::focus(std::string_view label) {
  return op(label, fmt::format("focus {}", label));
}
ShellResult<void> FakeWindowShell::center(std::string_view label) {
  return op(label, fmt::format("center {}", label));
}
ShellResult<void> FakeWindowShell::maximize(std::string_view label) {
  if (auto w = find(label)) w->flags.maximized = true;
  return op(label, fmt::format("maximize {}", label));
}
ShellResult<void> FakeWindowShell::set_fullscreen(std::string_view label) {
  if (auto w = find(label)) w->flags.fullscreen = true;
  return op(label, fmt::format("fullscreen {}", label));
}
ShellResult<void> FakeWindowShell::set_size(std::string_view label, ShellSize size) {
  if (auto w = find(label)) w->size = size;
  return op(label, fmt::format("size {} {}x{}", label, size.width, size.height));
}
ShellResult<void> FakeWindowShell::set_position(std::string_view label, ShellPosition position) {
  if (auto w = find(label)) w->position = position;
  return op(label, fmt::format("position {} {},{}", label, position.x, position.y));
}

ShellResult<void> FakeWindowShell::request_close(std::string_view label) {
  std::vector<CloseHandler> handlers;
  {
    std::lock_guard lock(mu_);
    FakeWindow* w = find(label);
    if (!w) return std::unexpected(no_window(label));
    if (refuse_close.contains(std::string(label)))
      return std::unexpected(ShellError{ShellError::Failed{"the window system refused"}});
    log.push_back(fmt::format("close-request {}", label));
    handlers = w->close_handlers;
  }
  bool keep = false;
  for (const CloseHandler& h : handlers) keep = h() || keep;
  std::lock_guard lock(mu_);
  if (!keep && find(label)) {
    windows.erase(std::string(label));
    order.erase(std::find(order.begin(), order.end(), std::string(label)));
    log.push_back(fmt::format("closed {}", label));
  }
  return {};
}

ShellResult<ShellPosition> FakeWindowShell::outer_position(std::string_view label) {
  std::lock_guard lock(mu_);
  FakeWindow* w = find(label);
  if (!w || unreadable.contains(std::string(label)) || !w->position)
    return std::unexpected(no_window(label));
  return *w->position;
}
ShellResult<ShellSize> FakeWindowShell::outer_size(std::string_view label) {
  std::lock_guard lock(mu_);
  FakeWindow* w = find(label);
  if (!w || unreadable.contains(std::string(label)) || !w->size)
    return std::unexpected(no_window(label));
  return *w->size;
}
ShellResult<WindowFlags> FakeWindowShell::flags(std::string_view label) {
  std::lock_guard lock(mu_);
  FakeWindow* w = find(label);
  if (!w || unreadable.contains(std::string(label))) return std::unexpected(no_window(label));
  return w->flags;
}
ShellResult<std::optional<MonitorInfo>> FakeWindowShell::current_monitor(std::string_view label) {
  std::lock_guard lock(mu_);
  FakeWindow* w = find(label);
  if (!w || unreadable.contains(std::string(label))) return std::unexpected(no_window(label));
  return w->monitor;
}
ShellResult<std::vector<MonitorInfo>> FakeWindowShell::available_monitors() {
  std::lock_guard lock(mu_);
  if (monitors_fail) return std::unexpected(ShellError{ShellError::Failed{"no monitors"}});
  return monitors;
}
ShellResult<void> FakeWindowShell::on_close_requested(std::string_view label,
                                                      CloseHandler handler) {
  std::lock_guard lock(mu_);
  FakeWindow* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  w->close_handlers.push_back(std::move(handler));
  return {};
}
ShellResult<void> FakeWindowShell::emit_all(std::string_view event, std::string payload) {
  std::lock_guard lock(mu_);
  log.push_back(fmt::format("emit {}", event));
  events.push_back({std::string(event), std::move(payload)});
  emitted_.notify_all();
  return {};
}

void FakeWindowShell::quit() {
  std::lock_guard lock(mu_);
  quitted = true;
  log.push_back("quit");
}

std::vector<EmittedEvent> FakeWindowShell::wait_events(std::size_t n) {
  std::unique_lock lock(mu_);
  emitted_.wait_for(lock, std::chrono::minutes(1), [&] { return events.size() >= n; });
  return events;
}

std::vector<std::string> FakeWindowShell::take_log() {
  std::lock_guard lock(mu_);
  return std::exchange(log, {});
}

}  // namespace kavo::desktop::testing
