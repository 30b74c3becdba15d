// An in-memory window shell for tests: windows are records, every call is
// logged in order ("create view-git", "size main 800x600", "emit ..."), and
// a close request runs the window's handlers at once.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/window_shell.hpp"

namespace kavo::desktop::testing {

struct FakeWindow {
  WindowSpec spec;
  std::optional<ShellPosition> position;
  std::optional<ShellSize> size;
  WindowFlags flags;
  std::optional<MonitorInfo> monitor;
  std::vector<CloseHandler> close_handlers;
};

struct EmittedEvent {
  std::string event;
  std::string payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class FakeWindowShell final : public WindowShell {
 public:
  ShellResult<void> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  ShellResult<void> show(std::string_view label) override;
  ShellResult<void> hide(std::string_view label) override;
  ShellResult<void> focus(std::string_view label) override;
  ShellResult<void> center(std::string_view label) override;
  ShellResult<void> maximize(std::string_view label) override;
  ShellResult<void> set_fullscreen(std::string_view label) override;
  ShellResult<void> set_size(std::string_view label, ShellSize size) override;
  ShellResult<void> set_position(std::string_view label, ShellPosition position) override;
  ShellResult<void> request_close(std::string_view label) override;
  ShellResult<ShellPosition> outer_position(std::string_view label) override;
  ShellResult<ShellSize> outer_size(std::string_view label) override;
  ShellResult<WindowFlags> flags(std::string_view label) override;
  ShellResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) override;
  ShellResult<std::vector<MonitorInfo>> available_monitors() override;
  ShellResult<void> on_close_requested(std::string_view label, CloseHandler handler) override;
  ShellResult<void> emit_all(std::string_view event, std::string payload) override;
  void quit() override;

  // Test controls.
  std::vector<MonitorInfo> monitors;
  bool monitors_fail = false;
  // Labels whose creation fails.
  std::set<std::string> refuse_create;
  // Labels whose geometry and flags cannot be read.
  std::set<std::string> unreadable;
  // Labels whose close request cannot be passed on.
  std::set<std::string> refuse_close;
  bool quitted = false;

  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> order;
  std::vector<std::string> log;
  std::vector<EmittedEvent> events;

  std::vector<std::string> take_log();
  // Waits until at least `n` events were emitted (a minute at most) and
  // answers them all.
  std::vector<EmittedEvent> wait_events(std::size_t n);

 private:
  FakeWindow* find(std::string_view label);
  ShellResult<void> op(std::string_view label, std::string entry);
  std::recursive_mutex mu_;
  std::condition_variable_any emitted_;
};

}  // namespace kavo::desktop::testing
