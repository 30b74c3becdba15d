// Plugin web assets and the plugins folder. The web view loads a plugin's
// scripts, icon and static files through the `kavo-plugin` URI scheme:
//
//   kavo-plugin://<plugin id>/<version>/<content hash>/<relative path>
//
// A file is served only while the plugin is installed and active, the URL
// names its installed content hash, and its manifest publishes the file
// (its `main`, its `icon`, or anything under "assets/"). Registry and
// manifest are read afresh for every request, so enabling, disabling or
// reinstalling a plugin takes effect with the next one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "domain/plugin/values.hpp"

namespace kavo::domain {
class PluginRegistryStore;
class PluginPackageStore;
class PluginManifestValidator;
}  // namespace kavo::domain

namespace kavo::desktop {

// The user data folder as the window shell resolves it; the failure is
// the shell's text.
using UserDataDir = std::function<Result<std::string, std::string>()>;

// What the asset handler reads: the backend core's three plugin ports and
// the user data folder.
struct PluginAssetContext {
  domain::PluginRegistryStore& registry;
  domain::PluginPackageStore& packages;
  domain::PluginManifestValidator& validator;
  UserDataDir user_data_dir;
};

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  friend bool operator==(const AssetResponse&, const AssetResponse&) = default;
};

// Why the asset test could not decide.
struct AssetRefusal {
  int status = 500;
  std::string message;
  friend bool operator==(const AssetRefusal&, const AssetRefusal&) = default;
};

// Answers one request of the scheme; every request gets a whole response.
// Blocks while it reads the registry, the manifest and the file.
AssetResponse plugin_asset_protocol(const PluginAssetContext& context, std::string_view uri);

// Whether the plugin is active at that hash and its manifest publishes
// `path`; a refusal when the registry or manifest cannot be read or the
// manifest is invalid.
Result<bool, AssetRefusal> asset_allowed(const domain::PluginId& plugin,
                                         std::string_view content_hash,
                                         const domain::RelativePath& path,
                                         domain::PluginRegistryStore& registry,
                                         domain::PluginPackageStore& packages,
                                         domain::PluginManifestValidator& validator);

// By the file name's extension, compared exactly: "text/javascript;
// charset=utf-8" for js and mjs, ..., "application/octet-stream" otherwise.
std::string_view content_type(std::string_view path);

// Opens the plugins folder of the user data folder, or the installed
// folder of one plugin, with `xdg-open` found on PATH (a missing one is
// refused). Returns at once: the program is started on a worker, which
// logs a start that fails; nothing waits for the program and no zombie is
// left.
Result<void, backend::dto::ErrorDto> plugin_open_plugins_folder(
    const std::optional<std::string>& plugin_id, const UserDataDir& user_data_dir);

}  // namespace kavo::desktop
