// The panels that can be shown in a window of their own, and the labels of
// those windows: "view-" and the panel's name, optionally followed by "-"
// and 32 hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "json/declare.hpp"

namespace kavo::desktop {

class ViewPanel {
 public:
  enum class Id : std::uint8_t {
    Projects,
    Context,
    Work,
    Tickets,
    Agents,
    Templates,
    Skills,
    Permissions,
    Memory,
    Git,
  };
  static constexpr std::size_t kCount = 10;

  constexpr ViewPanel(Id id) : id_(id) {}

  // Exact and case-sensitive; INVALID "invalid view panel: {}" otherwise.
  static Result<ViewPanel, backend::dto::ErrorDto> parse(std::string_view text);
  static const std::array<ViewPanel, kCount>& all();

  Id id() const { return id_; }
  std::string_view name() const;
  std::string_view title() const;
  // "view-" + name.
  std::string label() const;
  // "index.html?panel=" + name.
  std::string page() const;

  friend bool operator==(ViewPanel, ViewPanel) = default;

 private:
  Id id_;
};

std::optional<ViewPanel> persisted_view_identity_from_label(std::string_view label);

struct ViewWindowSnapshot {
  std::string panel;
  std::string label;
  bool visible = true;
  friend bool operator==(const ViewWindowSnapshot&, const ViewWindowSnapshot&) = default;
};

KAVO_JSON_CODEC(ViewWindowSnapshot);

inline constexpr std::string_view kViewWindowLifecycleEvent = "view-window://lifecycle";

}  // namespace kavo::desktop
