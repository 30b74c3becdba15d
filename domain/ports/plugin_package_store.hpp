// Plugin packages in the plugin folder of the user data folder.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the plugin package store.
struct PluginStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "plugin package not found";
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid plugin package: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "plugin package I/O error: {}";
    std::string text;
  };
  struct Format {
    static constexpr std::string_view kText = "plugin package format error: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginStoreError, NotFound, Invalid, Io, Format);
};

// "kavo-plugin://<plugin>/current/<third>/<second>", the URL of a bundled
// plugin asset; `second` and `third` are the second and third arguments of
// `bundle_url`.
std::string plugin_bundle_url(std::string_view plugin, std::string_view second,
                              std::string_view third);

// Plugin packages in the plugin folder of the user data folder: installed
// packages, a staging area and a trash folder.
class PluginPackageStore {
 public:
  virtual ~PluginPackageStore() = default;
  virtual Result<std::vector<PluginPackageRef>, PluginStoreError> list_installed() = 0;
  // The manifest "kavo-plugin.json"; missing is `NotFound`.
  virtual Result<std::string, PluginStoreError> read_manifest(const PluginPackageRef& package) = 0;
  // Unpacks a ZIP archive into a new staging folder; installs nothing.
  virtual Result<StagedPluginPackage, PluginStoreError> install_from_archive(
      std::string_view archive) = 0;
  virtual Result<StagedPluginPackage, PluginStoreError> install_from_directory(
      std::string_view folder) = 0;
  // Removes a staged copy once its review or install has ended; one a
  // commit moved away already is no error.
  virtual Result<void, PluginStoreError> discard_staged(const StagedPluginPackage& staged) = 0;
  // Replaces any earlier package of that id.
  virtual Result<PluginPackageRef, PluginStoreError> commit_install(StagedPluginPackage staged,
                                                                    const PluginId& plugin) = 0;
  // None: not installed. False: deleted. True: moved to the trash because
  // it could not be deleted.
  virtual Result<std::optional<bool>, PluginStoreError> remove_package(const PluginId& plugin) = 0;
  // plugin_bundle_url of the plugin's id and the two texts.
  virtual std::string bundle_url(const PluginId& plugin, std::string_view second,
                                 std::string_view third) = 0;
  // The folder that holds the plugin folder; none when it has no parent.
  virtual std::optional<std::string> app_data_dir_label() = 0;
};

}  // namespace kavo::domain
