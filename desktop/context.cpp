#include "desktop/context.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace kavo::desktop::context {

// Written by the build from frontend/dist.
std::vector<EmbeddedFile> generated_files();

const std::vector<std::string_view>& allowed_builtins() {
  static const std::vector<std::string_view> names{
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|shell_version",
      "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      "plugin:dialog|open",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      "plugin:resources|close",
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|theme",
      "plugin:window|title",
  };
  return names;
}

bool builtin_allowed(std::string_view label, std::string_view command) {
  if (label != "main" && !label.starts_with("view-")) return false;
  const auto& names = allowed_builtins();
  return std::binary_search(names.begin(), names.end(), command);
}

const FileSet& FileSet::embedded() {
  static const FileSet set(generated_files());
  return set;
}

std::optional<std::string> FileSet::get(std::string_view path) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path != path) continue;
    std::string out(f.size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(
        f.compressed.size(), reinterpret_cast<const std::uint8_t*>(f.compressed.data()), &size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != f.size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string_view> FileSet::paths() const {
  std::vector<std::string_view> out;
  for (const EmbeddedFile& f : files_) out.push_back(f.path);
  return out;
}

std::string_view mime_type(std::string_view path) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"},          {".wasm", "application/wasm"},
      {".txt", "text/plain"}, {".map", "application/json"}};
  for (const Type& t : kTypes)
    if (path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

}  // namespace kavo::desktop::context
