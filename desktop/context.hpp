// The application context: the fixed description of the windowed
// application (identity, main window, the built-in commands its pages may
// call) and the web client's files compiled into the executable. Constant
// data; nothing in it is read from disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::desktop::context {

inline constexpr std::string_view kProductName = "Kavo";
inline constexpr std::string_view kVersion = "0.3.0";
inline constexpr std::string_view kIdentifier = "app.kavo.ide";
// The origin of the embedded client.
inline constexpr std::string_view kAppOrigin = "kavo://app";

// A development build (-DKAVO_DEV_CLIENT=ON) loads the client from the dev
// server (`npx vite` in frontend/), which then counts as the app's origin.
#ifndef KAVO_DEV_CLIENT
#define KAVO_DEV_CLIENT 0
#endif
inline constexpr bool kDevClient = KAVO_DEV_CLIENT != 0;
inline constexpr std::string_view kDevAddress = "http://localhost:5173/";
// What a window's page address starts with.
inline constexpr std::string_view kPageBase = kDevClient ? kDevAddress : "kavo://app/";

// The windows' default icon: 512 x 512 pixels, RGBA, row by row.
inline constexpr int kWindowIconSide = 512;
extern const std::string_view kWindowIconRgba;

// The built-in commands a page may call, "plugin:<module>|<command>",
// ordered by name.
const std::vector<std::string_view>& allowed_builtins();

// Whether a page of window `label` may call built-in `command`: only the
// windows "main" and "view-*", only the commands of the table.
bool builtin_allowed(std::string_view label, std::string_view command);

// The embedded web client, decompressed on request.
struct EmbeddedFile {
  std::string_view path;
  // Brotli.
  std::string_view compressed;
  std::size_t size;
};

class FileSet {
 public:
  explicit FileSet(std::vector<EmbeddedFile> files) : files_(std::move(files)) {}
  // The file set compiled into this executable.
  static const FileSet& embedded();

  // None for a path outside the set or data that does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  std::vector<std::string_view> paths() const;

 private:
  std::vector<EmbeddedFile> files_;
};

// The content type the shell serves a path with.
std::string_view mime_type(std::string_view path);

}  // namespace kavo::desktop::context
