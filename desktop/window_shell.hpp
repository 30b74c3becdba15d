// The window shell as the desktop shell uses it: windows by label, their
// geometry, monitors, close requests and events to every web view. The GTK +
// WebKitGTK shell implements it; tests use the fake in desktop/testing/.
//
// Every call may come from any thread; the real shell carries it to its
// event-loop thread. A close handler runs on the event-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "desktop/main_calls.hpp"

namespace kavo::desktop {

struct ShellError {
  struct NoWindow {
    static constexpr std::string_view kText = "window not found: {}";
    std::string label;
  };
  struct LabelTaken {
    static constexpr std::string_view kText = "a window with the label `{}` already exists";
    std::string label;
  };
  struct Failed {
    static constexpr std::string_view kText = "{}";
    std::string detail;
  };
  KAVO_ERROR_ENUM(ShellError, NoWindow, LabelTaken, Failed);
};

template <class T>
using ShellResult = Result<T, ShellError>;

// Physical pixels.
struct ShellPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ShellPosition&, const ShellPosition&) = default;
};
struct ShellSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ShellSize&, const ShellSize&) = default;
};

struct MonitorInfo {
  std::optional<std::string> name;
  double scale_factor = 1.0;
  ShellPosition position;
  ShellSize size;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct WindowFlags {
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  friend bool operator==(const WindowFlags&, const WindowFlags&) = default;
};

struct WindowSpec {
  std::string label;
  // A path of the app's origin, "index.html?panel=git".
  std::string page;
  std::string title;
  // Logical pixels.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> min_width{};
  std::optional<std::uint32_t> min_height{};
  bool visible = true;
};

// A close request for a window: the user's or one made through
// `request_close`. Returning true keeps the window open.
using CloseHandler = std::function<bool()>;

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual ShellResult<void> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  // Open web-view windows, in creation order.
  virtual std::vector<std::string> window_labels() = 0;

  virtual ShellResult<void> show(std::string_view label) = 0;
  virtual ShellResult<void> hide(std::string_view label) = 0;
  virtual ShellResult<void> focus(std::string_view label) = 0;
  virtual ShellResult<void> center(std::string_view label) = 0;
  virtual ShellResult<void> maximize(std::string_view label) = 0;
  virtual ShellResult<void> set_fullscreen(std::string_view label) = 0;
  virtual ShellResult<void> set_size(std::string_view label, ShellSize size) = 0;
  virtual ShellResult<void> set_position(std::string_view label, ShellPosition position) = 0;
  // Runs the window's close handlers; the window closes unless one of them
  // keeps it, hidden or not, and is gone when this returns.
  virtual ShellResult<void> request_close(std::string_view label) = 0;

  virtual ShellResult<ShellPosition> outer_position(std::string_view label) = 0;
  virtual ShellResult<ShellSize> outer_size(std::string_view label) = 0;
  virtual ShellResult<WindowFlags> flags(std::string_view label) = 0;
  // None when the window is on no monitor that can be named.
  virtual ShellResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) = 0;
  virtual ShellResult<std::vector<MonitorInfo>> available_monitors() = 0;

  // Handlers run in the order they were added.
  virtual ShellResult<void> on_close_requested(std::string_view label, CloseHandler handler) = 0;

  // Ends the event loop: the application exits with code 0.
  virtual void quit() = 0;

  // `payload` is compact JSON. Delivered to every view that listens to
  // `event`.
  virtual ShellResult<void> emit_all(std::string_view event, std::string payload) = 0;

  // Runs `work` through `spawn` (right here without it) and returns once it
  // is done. The real shell keeps serving the calls carried to its
  // event-loop thread while that thread waits, so that a runtime task
  // needing the loop cannot deadlock it; there, without `spawn`, `work` runs
  // on a thread of its own.
  virtual void run_and_wait(const Spawn& spawn, std::function<void()> work);
};

}  // namespace kavo::desktop
