// Which windows of the application were open at its last orderly shutdown
// and how they looked. Plain data: the desktop shell builds a snapshot when
// it shuts down and applies it when it starts; the window-state store keeps
// one as `windows.json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain::layout {

enum class PersistedWindowKind : std::uint8_t { Main, View };

// Physical pixels; negative on a desktop of several monitors.
struct PersistedWindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const PersistedWindowPosition&, const PersistedWindowPosition&) = default;
};

struct PersistedWindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PersistedWindowSize&, const PersistedWindowSize&) = default;
};

struct PersistedMonitorState {
  std::optional<std::string> name;
  std::optional<double> scale_factor;
  std::optional<PersistedWindowPosition> position;
  std::optional<PersistedWindowSize> size;

  friend bool operator==(const PersistedMonitorState&, const PersistedMonitorState&) = default;
};

struct PersistedWindowState {
  // The window's identity in the window shell.
  std::string label;
  PersistedWindowKind kind = PersistedWindowKind::Main;
  // The panel a view window shows.
  std::optional<std::string> panel;
  std::optional<ProjectId> project_id;
  std::optional<std::string> url;
  bool visible = false;
  bool maximized = false;
  bool fullscreen = false;
  std::optional<PersistedWindowPosition> outer_position;
  std::optional<PersistedWindowSize> outer_size;
  std::optional<PersistedMonitorState> monitor;
  // Milliseconds since the Unix epoch.
  std::optional<std::uint64_t> last_focused_at;

  friend bool operator==(const PersistedWindowState&, const PersistedWindowState&) = default;
};

struct WindowStateSnapshot {
  // Read as stored; the system writes 1.
  std::uint32_t version = 1;
  std::vector<PersistedWindowState> windows;

  friend bool operator==(const WindowStateSnapshot&, const WindowStateSnapshot&) = default;
};

KAVO_JSON_CODEC(PersistedWindowKind);

KAVO_JSON_CODEC(PersistedWindowPosition);

KAVO_JSON_CODEC(PersistedWindowSize);

// Optional fields are also defaulted: in the array form each one reads as
// absent when the array ends before it, wherever it stands.
KAVO_JSON_CODEC(PersistedMonitorState);

KAVO_JSON_CODEC(PersistedWindowState);

KAVO_JSON_CODEC(WindowStateSnapshot);

}  // namespace kavo::domain::layout
