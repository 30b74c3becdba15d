#include "desktop/view_panel.hpp"

#include <fmt/core.h>

#include "base/ascii.hpp"
#include "json/codec.hpp"

namespace kavo::desktop {

namespace {

struct PanelText {
  std::string_view name;
  std::string_view title;
};

constexpr std::array<PanelText, ViewPanel::kCount> kPanels{{
    {"projects", "Projects"},
    {"context", "Project context"},
    {"work", "Work state"},
    {"tickets", "Tickets"},
    {"agents", "Agents"},
    {"templates", "Templates"},
    {"skills", "Skills"},
    {"permissions", "Permissions"},
    {"memory", "Memory"},
    {"git", "Git"},
}};

constexpr std::string_view kViewPrefix = "view-";

bool is_hex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!is_ascii_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

Result<ViewPanel, backend::dto::ErrorDto> ViewPanel::parse(std::string_view text) {
  for (std::size_t i = 0; i < kPanels.size(); ++i)
    if (kPanels[i].name == text) return ViewPanel(static_cast<Id>(i));
  return std::unexpected(
      backend::dto::ErrorDto{"INVALID", fmt::format("invalid view panel: {}", text)});
}

const std::array<ViewPanel, ViewPanel::kCount>& ViewPanel::all() {
  static const std::array<ViewPanel, kCount> panels{
      Id::Projects,  Id::Context, Id::Work,        Id::Tickets, Id::Agents,
      Id::Templates, Id::Skills,  Id::Permissions, Id::Memory,  Id::Git};
  return panels;
}

std::string_view ViewPanel::name() const { return kPanels[static_cast<std::size_t>(id_)].name; }
std::string_view ViewPanel::title() const { return kPanels[static_cast<std::size_t>(id_)].title; }
std::string ViewPanel::label() const { return fmt::format("{}{}", kViewPrefix, name()); }
std::string ViewPanel::page() const { return fmt::format("index.html?panel={}", name()); }

std::optional<ViewPanel> persisted_view_identity_from_label(std::string_view label) {
  if (label.size() <= 4 || !label.starts_with(kViewPrefix)) return std::nullopt;
  const std::string_view rest = label.substr(kViewPrefix.size());
  if (auto p = ViewPanel::parse(rest)) return *p;
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos || !is_hex32(rest.substr(dash + 1))) return std::nullopt;
  if (auto p = ViewPanel::parse(rest.substr(0, dash))) return *p;
  return std::nullopt;
}

constexpr auto json_schema(json::Tag<ViewWindowSnapshot>) {
  using R = ViewWindowSnapshot;
  return json::record<R>("ViewWindowSnapshot", json::required("panel", &R::panel),
                         json::required("label", &R::label),
                         json::required("visible", &R::visible));
}
KAVO_JSON_DEFINE(ViewWindowSnapshot)

}  // namespace kavo::desktop
